// The remote configuration's payload: the body of a fetched answer read as keys and values.

#include "FuzzCheck.h"
#include "platform/qt/HttpRemoteConfig.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body = QByteArray::fromRawData(
        reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const platform_qt::RemoteConfigPayload payload = platform_qt::parseRemoteConfigPayload(body);
    FUZZ_CHECK(payload.unreadable == !payload.problem.isEmpty());
    FUZZ_CHECK(!payload.unreadable || payload.values.isEmpty());
    return 0;
}
