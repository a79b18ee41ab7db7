/*
 * Turns the bytes of a batch file into rows of commands whose cells have been checked, or into
 * messages that name the line and column at fault. CheckBatch drives it: ReadCsv splits the bytes
 * into records, ReadHeader gives each column of the first record a role, and each later cell
 * passes through CellText for decoding and ReadCell for its meaning. Columns and cells are paired
 * by position alone, so a faulty header ends the check before any row is read. Faults in rows are
 * collected instead, so that one pass reports them all.
 */
#include "tools/cli/batch_file.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <map>

#include "device/network_line.h"

namespace vantrel {
namespace {

// A carriage return is not a blank: one without a line feed stays in its cell, and CellText then
// refuses it as a control character.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The roles a column can have: the port, the ID, or a command's value.
enum class Role { Port, Id, Value };

struct Column {
    Role role;
    QString name;
    // Set for Value columns only. ReadCell dereferences it without a test, and the sort in
    // CheckBatch takes an empty one to mean the port or the ID.
    std::optional<Command> command;
};

QString ColumnNames() {
    QStringList names = {QStringLiteral("port"), QStringLiteral("id")};
    for (const Command command : kCommands) {
        names << QString::fromLatin1(TraitsOf(command).name);
    }
    return names.join(QStringLiteral(", "));
}

QString Range(const IntegerRange& range) {
    return QString::fromStdString(RangeText(range));
}

// Reads the text of one CSV cell; gives nullopt (and says why) for text that cannot name a
// port or a number.
std::optional<QString> CellText(const QByteArray& bytes, QString* why) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to QString is what runs the decoder, so hasError() tells something only after
    // this line.
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        *why = QStringLiteral("not UTF-8 text");
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            *why = QStringLiteral("holds a control character (a line break, a tab, ...)");
            return std::nullopt;
        }
    }
    return text;
}

// Checks the header; gives the columns, or adds to errors.
std::vector<Column> ReadHeader(const CsvRecord& header, QStringList* errors) {
    // A bad column is left out, so positions here match the cells of a row only while errors stays
    // empty; with errors the list must not be used.
    std::vector<Column> columns;
    std::map<QString, int> seen;
    for (std::size_t at = 0; at < header.cells.size(); ++at) {
        QString why;
        const std::optional<QString> text = CellText(header.cells[at], &why);
        const QString name = text.value_or(QString()).toLower();
        const auto error = [&](const QString& message) {
            errors->append(QStringLiteral("line %1: %2").arg(header.line).arg(message));
        };
        if (!text) {
            error(QStringLiteral("column %1: %2").arg(at + 1).arg(why));
            continue;
        }
        if (name.isEmpty()) {
            error(QStringLiteral("column %1 has no name; the columns are %2")
                      .arg(at + 1)
                      .arg(ColumnNames()));
            continue;
        }
        Column column{Role::Value, name, std::nullopt};
        if (name == u"port") {
            column.role = Role::Port;
        } else if (name == u"id") {
            column.role = Role::Id;
        } else if (const CommandTraits* traits = TraitsNamed(name.toStdString())) {
            column.command = traits->command;
        } else {
            error(
                QStringLiteral("%1: unknown column; the columns are %2").arg(*text, ColumnNames()));
            continue;
        }
        // A new name starts at 0, so its first use gives 1 and its second 2, which is reported. A
        // third gives 3 and adds no further message; the error already noted keeps the list from
        // being used.
        if (++seen[name] == 2) {
            error(QStringLiteral("%1: the column is named twice").arg(name));
            continue;
        }
        columns.push_back(column);
    }
    // Unknown names never reach seen, so it holds recognised columns only, and a missing port and
    // a missing ID are each reported.
    for (const char* required : {"port", "id"}) {
        if (!seen.contains(QLatin1String(required))) {
            errors->append(QStringLiteral("line %1: %2: the column is missing")
                               .arg(header.line)
                               .arg(QLatin1String(required)));
        }
    }
    return columns;
}

// "3" or "COM3": a COM number, in range or not.
std::optional<std::int32_t> ComNumber(const QString& text) {
    static const QRegularExpression kComName(QStringLiteral("^COM([0-9]+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = kComName.match(text); match.hasMatch()) {
        // Digits that cannot be read give 0, not nullopt: ReadCell would take nullopt to mean a
        // device path.
        return ReadDecimalInteger(match.captured(1).toStdString()).value_or(0);
    }
    if (!text.isEmpty() && (text[0].isDigit() || text[0] == u'-' || text[0] == u'+')) {
        // Looks like a number: a number it must be, not a file named "17".
        return ReadDecimalInteger(text.toStdString()).value_or(0);
    }
    return std::nullopt;
}

// Checks one cell of a row into the row; gives the reason it is bad, or an empty text.
QString ReadCell(const Column& column, const QString& text, BatchRow& row) {
    // The row may be partly filled when a reason is returned; CheckBatch then drops the whole row.
    switch (column.role) {
        case Role::Port: {
            row.portText = text;
            if (text.isEmpty()) {
                return QStringLiteral("empty; give a COM number %1 or a device path")
                    .arg(Range(kPortNumbers));
            }
            // A good row gets either portNumber or devicePath. "COM3" and "3" both give the number
            // 3, while "/dev/ttyS0" matches neither form in ComNumber and stays a path.
            if (const std::optional<std::int32_t> number = ComNumber(text)) {
                if (!kPortNumbers.Contains(*number)) {
                    return QStringLiteral("'%1' is not a COM number from %2")
                        .arg(text, Range(kPortNumbers));
                }
                row.portNumber = *number;
            } else {
                // A mistyped network port is a bad cell, found before anything is sent.
                if (QString reason; IsNetworkTarget(text) && !ParseNetworkTarget(text, &reason)) {
                    return reason;
                }
                // A network target that parsed is kept as text too; the parsed result serves only
                // as a check.
                row.devicePath = text;
            }
            return {};
        }
        case Role::Id: {
            row.idText = text;
            const std::optional<std::int32_t> id = ReadDecimalInteger(text.toStdString());
            if (text.isEmpty()) {
                return QStringLiteral("empty; give the device's ID, %1").arg(Range(kDeviceIds));
            }
            if (!id || !kDeviceIds.Contains(*id)) {
                return QStringLiteral("'%1' is not an integer from %2")
                    .arg(text, Range(kDeviceIds));
            }
            row.id = *id;
            return {};
        }
        case Role::Value:
            break;
    }
    // A row whose command cells are all empty is still good: it has no commands, and RowLine
    // prints it as "nothing to send".
    if (text.isEmpty()) {
        return {};  // nothing to send for this command
    }
    const CommandTraits& traits = TraitsOf(*column.command);
    const QString range = QString::fromStdString(RangeText(traits.command));
    BatchCommand command{traits.command, text, std::int32_t{0}};
    if (traits.kind == ValueKind::Integer) {
        const std::optional<std::int32_t> value = ReadDecimalInteger(text.toStdString());
        if (!value || !traits.range.Contains(*value)) {
            return QStringLiteral("'%1' is not an integer from %2").arg(text, range);
        }
        command.value = *value;
    } else {
        const std::optional<std::int32_t> tenths = ReadTenths(text.toStdString());
        // For this kind the range is counted in tenths, so the limits are compared as whole
        // numbers: 12.5 is tested as 125.
        if (!tenths || !traits.range.Contains(*tenths)) {
            return QStringLiteral(
                       "'%1' is not a number from %2 with at most one decimal place "
                       "(full stop as separator)")
                .arg(text, range);
        }
        // The divisor is a long double to keep the decimal: 125 gives 12.5, where whole-number
        // division would give 12.
        command.value = *tenths / 10.0L;
    }
    // Commands are appended in the order of the calls, which CheckBatch arranges to be the order
    // of sending.
    row.commands.push_back(command);
    return {};
}

}  // namespace

// Walks the bytes once, one cell per turn of the inner loop. Splitting before decoding works
// because in UTF-8 the bytes of a comma, quote or line end never occur inside a longer character.
// On a syntax error the records completed before it are returned along with the error; the one
// being read is lost.
CsvRead ReadCsv(const QByteArray& input) {
    CsvRead read;
    QByteArrayView text(input);
    // A UTF-8 byte order mark left in place would hide the opening quote of a quoted first cell.
    if (text.startsWith("\xEF\xBB\xBF")) {
        text = text.sliced(3);
    }
    const qsizetype end = text.size();
    qsizetype at = 0;
    int line = 1;
    // The end of a line: LF, or CR LF.
    const auto lineEndAt = [&](qsizetype where) {
        return where < end && (text[where] == '\n' ||
                               (text[where] == '\r' && where + 1 < end && text[where + 1] == '\n'));
    };
    const auto fail = [&](int where, const char* why) {
        read.error = QStringLiteral("line %1: %2").arg(where).arg(QLatin1String(why));
        return read;
    };
    while (at < end) {
        CsvRecord record;
        record.line = line;
        bool anyText = false;
        for (;;) {
            while (at < end && IsBlank(text[at])) {
                ++at;
            }
            QByteArray cell;
            if (at < end && text[at] == '"') {
                // Quotes count as text even around nothing: a line holding only "" is a record,
                // while a line of commas alone is dropped.
                anyText = true;
                // An unclosed quote swallows the rest of the file, so the error names the line
                // where it opened, not the last one.
                const int opened = line;
                ++at;
                for (;;) {
                    if (at >= end) {
                        return fail(opened, "a quoted cell is not closed");
                    }
                    const char c = text[at++];
                    if (c == '"') {
                        // A doubled quote stands for one: "a""b" gives a"b. A single one closes
                        // the cell. Commas, blanks and line breaks before it are kept as they are.
                        if (at < end && text[at] == '"') {
                            cell += '"';
                            ++at;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') {
                        ++line;
                    }
                    cell += c;
                }
                while (at < end && IsBlank(text[at])) {
                    ++at;
                }
                if (at < end && text[at] != ',' && !lineEndAt(at)) {
                    return fail(line,
                                "text after a closing quote (a quote inside a cell is "
                                "written twice)");
                }
            } else {
                const qsizetype start = at;
                while (at < end && text[at] != ',' && !lineEndAt(at)) {
                    if (text[at] == '"') {
                        return fail(line,
                                    "a double quote inside a cell that does not start with "
                                    "one (put the cell in quotes and double the quote)");
                    }
                    ++at;
                }
                qsizetype stop = at;
                // Only unquoted cells lose their trailing blanks; quoting is how a cell keeps
                // them.
                while (stop > start && IsBlank(text[stop - 1])) {
                    --stop;
                }
                cell = text.sliced(start, stop - start).toByteArray();
                anyText = anyText || !cell.isEmpty();
            }
            record.cells.push_back(cell);
            // A comma always opens another cell, even at the end of the input: "a," gives two
            // cells, the second empty.
            if (at < end && text[at] == ',') {
                ++at;
                continue;
            }
            if (lineEndAt(at)) {
                at += text[at] == '\r' ? 2 : 1;
                ++line;
            }
            break;
        }
        // A blank line, or one of commas only as spreadsheets write an empty row.
        if (anyText) {
            read.records.push_back(std::move(record));
        }
    }
    return read;
}

BatchCheck CheckBatch(const QByteArray& text) {
    BatchCheck check;
    const CsvRead csv = ReadCsv(text);
    // No records means either an empty file or a syntax error in the first record. An error
    // further on leaves records to check, and is added after their own errors below.
    if (csv.records.empty()) {
        check.errors << (csv.error.isEmpty()
                             ? QStringLiteral("line 1: no header; the first line names the "
                                              "columns: %1")
                                   .arg(ColumnNames())
                             : csv.error);
        return check;
    }
    const std::vector<Column> columns = ReadHeader(csv.records.front(), &check.errors);
    if (!check.errors.isEmpty()) {
        return check;
    }
    for (std::size_t at = 1; at < csv.records.size(); ++at) {
        const CsvRecord& record = csv.records[at];
        // Equal counts are what make indexing record.cells by column valid further down.
        if (record.cells.size() != columns.size()) {
            check.errors << QStringLiteral("line %1: %2 cells, but the header names %3 columns")
                                .arg(record.line)
                                .arg(record.cells.size())
                                .arg(columns.size());
            continue;
        }
        BatchRow row;
        row.line = record.line;
        bool good = true;
        // Checked in the order of the commands, so that the row sends them in that order.
        std::vector<std::size_t> order(columns.size());
        for (std::size_t cell = 0; cell < columns.size(); ++cell) {
            order[cell] = cell;
        }
        // The port and the ID rank 0 and keep their header order; commands follow by enum value,
        // the 2 keeping a value of 0 behind them. Columns of command 1, port, ID, command 0 rank
        // 3, 0, 0, 2 and are read as port, ID, command 0, command 1. Messages for one row come in
        // this order too.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const auto rank = [&](std::size_t c) {
                return columns[c].command ? 2 + static_cast<int>(*columns[c].command) : 0;
            };
            return rank(a) < rank(b);
        });
        for (const std::size_t cell : order) {
            QString why;
            // When decoding fails, why already holds the reason; otherwise ReadCell's answer
            // replaces it. The loop goes on after a bad cell, so each one in the row is reported.
            const std::optional<QString> cellText = CellText(record.cells[cell], &why);
            if (cellText) {
                why = ReadCell(columns[cell], *cellText, row);
            }
            if (!why.isEmpty()) {
                check.errors << QStringLiteral("line %1: %2: %3")
                                    .arg(record.line)
                                    .arg(columns[cell].name, why);
                good = false;
            }
        }
        if (good) {
            // Good rows are kept even when others failed, so callers must test Good() before using
            // them, as RunBatchFile does.
            check.rows.push_back(std::move(row));
        }
    }
    if (!csv.error.isEmpty()) {
        check.errors << csv.error;
    }
    return check;
}

}  // namespace vantrel
