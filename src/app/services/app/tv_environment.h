#pragma once
// Whether the client runs as a TV application. The desktop build never does by itself; a run can
// be put into the TV layout with the command-line switch "--tv" (it survives the elevation
// relaunch, which passes the arguments on) or the environment variable OVRIN_TV_MODE=1.
#include <QStringList>

namespace ovrin {

class TvEnvironment {
  public:
    static constexpr const char* kSwitch = "--tv";
    static constexpr const char* kVariable = "OVRIN_TV_MODE";
    static bool detect(const QStringList& arguments = {});
};

}  // namespace ovrin
