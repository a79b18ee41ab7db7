// The errors raised below the window's event handlers. Their messages are complete texts meant
// for the operator; the window's standard error box shows them.
#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

class VantrelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A settings value that cannot be read or written.
class ERegistryException : public VantrelError {
public:
    using VantrelError::VantrelError;
};

// A text that is not a valid number.
class EConvertError : public VantrelError {
public:
    using VantrelError::VantrelError;
};

// "'<text>' is not a valid floating point value"
inline EConvertError InvalidFloatError(const std::string& text) {
    return EConvertError("'" + text + "' is not a valid floating point value");
}

}  // namespace vantrel
