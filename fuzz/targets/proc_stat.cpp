// /proc/<pid>/stat lines: any bytes give a state and start time or nothing, never a failure; and
// a line as the kernel writes it ("pid (comm) state ppid ..."), for any command name of up to 15
// bytes (spaces, parentheses and line breaks included), any state letter and any start time,
// reads back exactly that state and start time.
#include "fuzz_support.h"
#include "platform/process_table_identity.h"

using namespace ovrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        const QByteArray stat = fuzz::bytes(data + 1, size - 1);
        const auto state = parseProcStatState(stat);
        const auto start = parseProcStatStartTime(stat);
        const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
        FUZZ_CHECK((!state && !start) || (open >= 0 && open < close), QString::fromLatin1(stat.left(200)));
        return 0;
    }
    FuzzedDataProvider input(data + 1, size - 1);
    std::string comm = input.ConsumeRandomLengthString(15);
    comm.erase(std::remove(comm.begin(), comm.end(), '\0'), comm.end());
    const char state = "RSDZTtXIWPK"[input.ConsumeIntegralInRange<int>(0, 10)];
    const quint64 start = input.ConsumeIntegral<quint64>();
    QByteArray line = QByteArray::number(input.ConsumeIntegralInRange<int>(1, 4194304)) + " (" +
                      QByteArray::fromStdString(comm) + ") " + state;
    for (int field = 4; field <= 52; ++field) {
        line += ' ';
        line +=
            field == 22 ? QByteArray::number(start) : QByteArray::number(input.ConsumeIntegral<int64_t>());
    }
    line += '\n';
    const QString detail = QString::fromLatin1(line);
    FUZZ_CHECK(parseProcStatState(line) == state, detail);
    FUZZ_CHECK(parseProcStatStartTime(line) == start, detail);
    return 0;
}
