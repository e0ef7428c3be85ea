#pragma once
// A folder that processes without administrator rights cannot change, for files an elevated
// program will read (the Xray session: its start request and its copy of the configuration).
#include <QString>

namespace ovrin {

// Makes the freshly created `directory` changeable by administrators only, when this process runs
// with administrator rights (without them it could not use such a folder itself).
// Windows: owner Administrators and a protected access list of SYSTEM and Administrators (full
// control, inherited by everything created inside), replacing the user profile's inherited one,
// which lets every process of the user in. POSIX: nothing to add, the folder is created 0700 and
// belongs to the user the client runs as (root, when elevated). FileSystemException on failure.
void restrictToAdministrators(const QString& directory);

}  // namespace ovrin
