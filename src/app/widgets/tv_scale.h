#pragma once
// The TV layout's size factor: the screen height in logical units over 540, kept between 0.88 and
// 1.35. QML reads it as the singleton `TvScale` (module Ovrin): `TvScale.forHeight(h)`.
#include <QObject>

namespace ovrin {

inline constexpr double kTvDesignHeight = 540.0;
inline constexpr double kTvScaleMin = 0.88;
inline constexpr double kTvScaleMax = 1.35;

// Height ÷ 540, clamped to [0.88, 1.35]; a height that is not a positive number gives the minimum.
double tvScaleForHeight(double height);

class TvScale : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    Q_INVOKABLE double forHeight(double height) const { return tvScaleForHeight(height); }
};

// Registers the QML singleton; idempotent.
void registerTvQmlTypes();

}  // namespace ovrin
