// The in-app defaults: a property list read as keys and values.

#include "FuzzCheck.h"
#include "platform/qt/PlistDefaults.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray document = QByteArray::fromRawData(
        reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const auto values = platform_qt::parsePlist(document, &error);
    FUZZ_CHECK(values.has_value() == error.isEmpty());
    return 0;
}
