#pragma once
// QML types the home screen needs (module "Ovrin.Home"); safe to call more than once.

namespace ovrin {

void registerHomeQmlTypes();

}  // namespace ovrin
