#include "report/identity_fields.h"

#include "console/console.h"

void print_identity_fields(const DeviceIdentity& identity, OutputSink& out)
{
    const struct {
        const char* label;
        const std::string& value;
    } fields[] = {
        {"Device type", identity.kind},
        {"Instance UUID", identity.instance_uuid},
        {"Card UUID", identity.uuid},
        {"Serial number", identity.serial},
        {"VBIOS version", identity.vbios_version},
        {"Board part number", identity.board_part_number},
    };
    for (const auto& field : fields)
        if (!field.value.empty())
            out.field(field.label, field.value);
}
