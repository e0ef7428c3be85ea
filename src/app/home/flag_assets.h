#pragma once
// Where the flag image of a country is: the resource "assets/flags/<code>.svg", with the code
// in lower case (the files are generated at build time from the system's ISO flag set).
#include <QString>
#include <optional>

namespace ovrin {

// The code trimmed and upper-cased when it is then exactly two letters A-Z, else nothing.
std::optional<QString> normalizedCountryCode(const QString& countryCode);

// "qrc:/assets/flags/ru.svg" for " ru " or "RU" when that image is compiled in; nothing for an
// invalid code or a missing image (the flag box then stays empty).
std::optional<QString> flagAssetPath(const QString& countryCode);

}  // namespace ovrin
