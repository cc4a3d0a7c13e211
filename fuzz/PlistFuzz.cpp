// Any bytes, read as a property list in whichever form they look like: the binary and XML checks, the
// library's binary parser behind them, our XML and text readers. A run ends on an abort, a sanitizer report,
// a leak, or an input slower or larger than libFuzzer's -timeout and -rss_limit_mb.

#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "platform/PlistReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString why;
    const std::optional<QVariant> value = quillar::PlistReader::parse(bytes, &why);
    // Every refusal says why.
    if (!value && why.isEmpty())
        __builtin_trap();
    return 0;
}
