# The Debian package, made by CPack from the install rules (dist/linux): the
# release one by scripts/package.sh, the test command's from the ci tree.
set(CPACK_GENERATOR DEB)
# Packaging installs what was built; it does not build the whole tree again
# first (the test command packages the tree it has just built and tested).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME emberfall-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Emberfall")
set(CPACK_PACKAGE_CONTACT "${EMBERFALL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the Emberfall game server")
set(CPACK_PACKAGE_DESCRIPTION
    "The desktop launcher of the Emberfall game server: the realm's status and news,
installing, verifying and updating the game client, starting the game
(a Windows program, run through Wine) and keeping the server's add-ons
switched on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The program lives in /usr/bin (it is a launcher, not the game), so not "games".
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${EMBERFALL_SITE_ORIGIN}/")
# Library dependencies come from dpkg-shlibdeps over the programs themselves
# (libzip4 over emberfall-publish).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The game is a Windows program: without Wine the launcher can only install it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wine)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
