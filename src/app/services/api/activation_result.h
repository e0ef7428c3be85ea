#pragma once
// What a successful activation answers: the device's credential, the customer's profile and
// the accesses assigned to the customer.
#include <QList>

#include "models/client_access.h"
#include "models/client_profile.h"
#include "models/device_credential.h"

namespace ovrin {

struct ActivationResult {
    DeviceCredential credential;
    ClientProfile profile;
    QList<ClientAccess> accesses;
};

}  // namespace ovrin
