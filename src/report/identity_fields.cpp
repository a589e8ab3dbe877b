#include "report/identity_fields.h"

#include "console/console.h"

std::vector<std::pair<std::string, std::string>> identity_field_list(const DeviceIdentity& identity)
{
    const std::pair<const char*, const std::string&> fields[] = {
        {"Device type", identity.kind},
        {"Instance UUID", identity.instance_uuid},
        {"Card UUID", identity.uuid},
        {"Serial number", identity.serial},
        {"VBIOS version", identity.vbios_version},
        {"Board part number", identity.board_part_number},
    };
    std::vector<std::pair<std::string, std::string>> given;
    for (const auto& field : fields)
        if (!field.second.empty()) given.emplace_back(field.first, field.second);
    return given;
}

void print_identity_fields(const DeviceIdentity& identity, OutputSink& out)
{
    for (const auto& field : identity_field_list(identity))
        out.field(field.first, field.second);
}
