#include "gpu/card_identity.h"

DeviceIdentity card_identity(const CudaDevice& device, const TelemetrySnapshot& snapshot)
{
    DeviceIdentity identity = snapshot.identity;
    if (identity.uuid.empty() && identity.kind.empty()) identity.uuid = device.uuid;
    return identity;
}
