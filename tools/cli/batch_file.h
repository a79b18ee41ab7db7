// The batch file of vantrel-cli --batch: CSV (RFC 4180) whose first line names the columns, in
// any order: port and id, and any of up_limit, down_limit and offset. Each further line is one
// device. The whole file is checked before anything is sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "device/commands.h"

namespace vantrel {

struct BatchCommand {
    Command command;
    QString valueText;  // as the file writes it
    CommandValue value;
};

struct BatchRow {
    int line = 0;                   // where the row starts in the file; the header is line 1
    QString portText;               // as the file writes it
    std::optional<int> portNumber;  // a COM number
    QString devicePath;             // else a device path
    QString idText;
    std::int32_t id = 0;
    std::vector<BatchCommand> commands;  // up limit, down limit, offset; empty cells left out
};

struct BatchCheck {
    std::vector<BatchRow> rows;  // in file order
    QStringList errors;          // "line N: column: why", in file order; none when all is well
};

// One record of a CSV text: its cells and the line it starts on.
struct CsvRecord {
    int line = 0;
    std::vector<QByteArray> cells;
};

struct CsvRead {
    std::vector<CsvRecord> records;
    QString error;  // "line N: why" when the text is not CSV; records then stop before it
};

// Splits text into records by RFC 4180: cells separated by commas, records by CRLF or LF, a
// cell in double quotes may hold commas, line breaks and doubled quotes. Blanks around a cell
// are not part of it. Blank lines are skipped; a UTF-8 byte order mark at the start is ignored.
CsvRead ReadCsv(const QByteArray& text);

// Reads and checks the whole of a batch file's text.
BatchCheck CheckBatch(const QByteArray& text);

}  // namespace vantrel
