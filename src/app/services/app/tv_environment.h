#pragma once
// Whether the client runs as a TV application. The desktop build never does.
namespace ovrin {

class TvEnvironment {
public:
    static bool detect() { return false; }
};

}  // namespace ovrin
