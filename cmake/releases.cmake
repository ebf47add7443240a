# Every released version, newest first, with its date: the AppStream metainfo
# and the package's changelog are made from this list. The top entry must be
# the project's version, so a version bump cannot ship without its entry.
# Fields: version|date|note; a note holds no "|" and no ";".
set(emberfall_releases
  "1.1.1|2026-12-16|Installs, verifies and updates the game client and starts it through Wine")

list(GET emberfall_releases 0 emberfall_newest_release)
string(REPLACE "|" ";" emberfall_newest_release "${emberfall_newest_release}")
list(GET emberfall_newest_release 0 emberfall_newest_version)
if(NOT emberfall_newest_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/releases.cmake: the newest release is ${emberfall_newest_version}, "
                      "the project is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION}")
endif()
