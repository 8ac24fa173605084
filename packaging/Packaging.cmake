# Install layout (FHS / freedesktop) and the Debian package built with CPack.
# Included last from the top-level CMakeLists.txt, so the program target, when it exists, is known here.
include(GNUInstallDirs)

set(JASELLE_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(JASELLE_ICON_SIZES 16 24 32 48 64 128 256)
# The AppStream id; the installed metainfo file is named after it.
set(JASELLE_APPSTREAM_ID org.jaselle.jaselle)

# The Debian revision of the packages; changelog.Debian.in's newest entry must name this release.
set(JASELLE_DEB_RELEASE 1)
set(JASELLE_MAINTAINER "The Jaselle developers <maintainers@users.noreply.c-seed-3a50432e.example>"
  CACHE STRING "Maintainer of the Debian packages, as \"Full Name <address>\"")
if(NOT JASELLE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "JASELLE_MAINTAINER is \"${JASELLE_MAINTAINER}\": "
    "it must read \"Full Name <address>\"")
endif()

find_program(JASELLE_GZIP gzip REQUIRED)
set(_gen ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen})

# Compressed the way Debian wants (maximum compression, no name or time stamp in the header), at
# configure time: CMake configures again when the source changes.
function(_jaselle_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${JASELLE_GZIP} -9 -n -c ${source} OUTPUT_FILE ${output}
    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The files every Debian package of ours carries in /usr/share/doc/<package>: the licence as
# copyright, and the Debian changelog with the maintainer filled in.
function(jaselle_package_docs package changelog)
  file(STRINGS ${changelog} _head LIMIT_COUNT 1)
  set(_want "${package} (${PROJECT_VERSION}-${JASELLE_DEB_RELEASE})")
  string(FIND "${_head}" "${_want} " _at)
  if(NOT _at EQUAL 0)
    message(FATAL_ERROR "${changelog} begins with \"${_head}\", not with \"${_want}\": "
      "add an entry for this release")
  endif()
  configure_file(${changelog} ${_gen}/${package}/changelog.Debian @ONLY)
  _jaselle_gzip(${_gen}/${package}/changelog.Debian ${_gen}/${package}/changelog.Debian.gz)
  install(FILES ${_gen}/${package}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} RENAME copyright COMPONENT ${package})
endfunction()

# A manual page, installed compressed in the section its file name ends with (jaselle.1,
# jaselle-hub.8), in the package of the given component.
function(jaselle_install_manpage source component)
  get_filename_component(_name ${source} NAME)
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" _section ${_name})
  _jaselle_gzip(${source} ${_gen}/${_name}.gz)
  install(FILES ${_gen}/${_name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section}
    COMPONENT ${component})
endfunction()

if(TARGET jaselle)
  install(TARGETS jaselle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT jaselle)
  jaselle_install_manpage(${JASELLE_DATA_DIR}/jaselle.1 jaselle)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/jaselle.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME jaselle COMPONENT jaselle)
endif()

install(FILES ${JASELLE_DATA_DIR}/jaselle.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT jaselle)
install(FILES ${JASELLE_DATA_DIR}/icons/jaselle.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT jaselle)
foreach(_size IN LISTS JASELLE_ICON_SIZES)
  install(FILES ${JASELLE_DATA_DIR}/icons/hicolor/${_size}x${_size}/apps/jaselle.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps COMPONENT jaselle)
endforeach()
install(FILES ${JASELLE_DATA_DIR}/jaselle.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  RENAME ${JASELLE_APPSTREAM_ID}.metainfo.xml COMPONENT jaselle)
jaselle_package_docs(jaselle ${JASELLE_DATA_DIR}/changelog.Debian.in)

# The hub, a package of its own: the program, its systemd units, its manual page. The service is
# written when it is installed, so that ExecStart= names the program where that install puts it
# (/usr/bin in the package, /usr/local/bin for a plain cmake --install). systemd reads system
# units below /usr and /usr/local only: for any other prefix (~/.local...) they are left out,
# and the install says so.
if(TARGET jaselle-hub)
  set(JASELLE_HUB_DIR ${PROJECT_SOURCE_DIR}/hub)
  install(TARGETS jaselle-hub RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT jaselle-hub)
  install(CODE "
    cmake_path(NORMAL_PATH CMAKE_INSTALL_PREFIX OUTPUT_VARIABLE _prefix)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" _prefix \"\${_prefix}\")
    if(_prefix STREQUAL \"/usr\" OR _prefix STREQUAL \"/usr/local\")
      set(JASELLE_HUB_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/jaselle-hub\")
      set(_units \"\${_prefix}/lib/systemd/system\")
      message(STATUS \"Installing: \$ENV{DESTDIR}\${_units}/jaselle-hub.service\")
      configure_file(\"${JASELLE_HUB_DIR}/jaselle-hub.service.in\"
        \"\$ENV{DESTDIR}\${_units}/jaselle-hub.service\" @ONLY)
      # file(INSTALL) puts DESTDIR in front by itself.
      file(INSTALL \"${JASELLE_HUB_DIR}/jaselle-hub.socket\" DESTINATION \"\${_units}\")
    else()
      message(STATUS \"Not installed: the hub's systemd units (jaselle-hub.service, .socket), \"
        \"since systemd reads system units below /usr and /usr/local only, not below \${_prefix}; \"
        \"install with --prefix /usr/local to get them\")
    endif()"
    COMPONENT jaselle-hub)
  jaselle_install_manpage(${JASELLE_HUB_DIR}/jaselle-hub.8 jaselle-hub)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/jaselle-hub.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME jaselle-hub
    COMPONENT jaselle-hub)
  jaselle_package_docs(jaselle-hub ${JASELLE_HUB_DIR}/changelog.Debian.in)
endif()

# Debian packages, one per component: jaselle (the desktop program) and jaselle-hub. Their
# libraries come from dpkg-shlibdeps: for the desktop the Qt libraries (and, in them, the media
# and platform plugins of Debian 12's libqt6multimedia6 and libqt6gui6), its sound alert plays
# through the PulseAudio client library, which also speaks to PipeWire's pulse server; for the
# hub QtCore, QtNetwork, QtSql and libsystemd. The history's index opens SQLite through Qt's
# plugin, which no library links: both packages name it. Both link the Avahi client library
# (discovery: the hub announces itself, the window browses); the hub recommends the daemon, which
# every desktop runs already, and serves without it.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL jaselle)
if(TARGET jaselle-hub)
  list(APPEND CPACK_COMPONENTS_ALL jaselle-hub)
endif()
set(CPACK_PACKAGE_NAME jaselle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Jaselle developers")
set(CPACK_PACKAGE_CONTACT "${JASELLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JASELLE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${JASELLE_DEB_RELEASE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Descriptions: a summary line, then lines under 80 columns, which Debian shows as they stand.
set(CPACK_DEBIAN_JASELLE_PACKAGE_NAME jaselle)
set(CPACK_DEBIAN_JASELLE_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_JASELLE_PACKAGE_DEPENDS "libpulse0, libqt6sql6-sqlite")
# In a Wayland session Qt needs its Wayland plugin to open the window there (else it runs
# through Xwayland); the default beep is the sound theme's bell, which libcanberra plays best
# straight through the sound server.
set(CPACK_DEBIAN_JASELLE_PACKAGE_RECOMMENDS
  "pipewire-pulse | pulseaudio, qt6-wayland, libcanberra-pulse, sound-theme-freedesktop")
set(CPACK_DEBIAN_JASELLE_DESCRIPTION "small chat program for one local network
Jaselle is a small desktop chat program for one local network, with a
French user interface. Every running copy listens on TCP port 2200 and
relays each line that one of its clients sends to all its other clients;
the user can also connect it to one upstream node. It speaks the same
bytes on the wire as the Windows nodes of the chat.
.
Petit programme de discussion pour le réseau local, en français.")

set(CPACK_DEBIAN_JASELLE-HUB_PACKAGE_NAME jaselle-hub)
set(CPACK_DEBIAN_JASELLE-HUB_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_JASELLE-HUB_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_JASELLE-HUB_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_JASELLE-HUB_DESCRIPTION "always-on relay for the Jaselle chat of one local network
jaselle-hub is a Jaselle node with no window, for a machine that serves
the chat of a local network all day, started at boot by systemd. It
listens on TCP port 2200 and relays each line that one client sends to
all its other clients, byte for byte, as a desktop Jaselle node does,
so desktop nodes and the Windows nodes connect to it alike. It shows
nothing, needs no desktop, and logs arrivals, departures and drops to
the journal. With the Avahi daemon running it announces itself on the
local network (DNS-SD), so that desktop nodes find it without its address.
.
The systemd service jaselle-hub (and jaselle-hub.socket) is installed
but not enabled.")

# Reproducible packages: cpack dates every file and archive member SOURCE_DATE_EPOCH when it is
# set. Unless the caller sets it, cpack takes the date of the commit it packs, found when cpack
# starts (not when CMake configured), or in a tree without git the newest Debian changelog date.
find_package(Git QUIET)
file(STRINGS ${JASELLE_DATA_DIR}/changelog.Debian.in _trailer REGEX "^ -- ")
list(GET _trailer 0 _trailer)
string(REGEX REPLACE "^ -- .*  ([^ ].*)$" "\\1" JASELLE_CHANGELOG_DATE "${_trailer}")
set(CPACK_PROJECT_CONFIG_FILE ${_gen}/cpack-project-config.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [=[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_epoch "")
  if(NOT "@GIT_EXECUTABLE@" STREQUAL "")
    execute_process(COMMAND "@GIT_EXECUTABLE@" -C "@PROJECT_SOURCE_DIR@" log -1 --format=%ct
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT _epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND date -d "@JASELLE_CHANGELOG_DATE@" +%s
      OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(_epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
  endif()
endif()
]=])
include(CPack)
