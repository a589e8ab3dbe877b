#include "platform/host_name.h"

#include <windows.h>

#include "platform/text_conversion.h"

namespace platform {

std::string host_name()
{
    wchar_t name[256] = {};
    DWORD length = sizeof name / sizeof name[0];
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &length)) return std::string();
    return wide_to_narrow(std::wstring(name, length), NarrowEncoding::Utf8);
}

}  // namespace platform
