#pragma once
// What the home screen shows for each engine state: the state's name, its title and the caption
// of the connect button.
#include <QString>

#include "services/vpn/protocol_service.h"

namespace ovrin {

struct HomeStateLabels {
    QString name;     // "disconnected", "connecting", ...
    QString title;    // "Отключено", "Подключение...", ...
    QString caption;  // "ПОДКЛЮЧИТЬ", "ПОДКЛЮЧЕНИЕ...", ...
};

HomeStateLabels homeStateLabels(ProtocolServiceState state);

// The state as the console lines write it in full: "ProtocolServiceState.connected".
QString stateInFull(ProtocolServiceState state);

}  // namespace ovrin
