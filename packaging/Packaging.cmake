# Install layout (FHS / freedesktop) and the Debian package built with CPack.
# Included last from the top-level CMakeLists.txt, so the program target, when it exists, is known here.
include(GNUInstallDirs)

set(JASELLE_DATA_DIR ${PROJECT_SOURCE_DIR}/data)
set(JASELLE_ICON_SIZES 16 24 32 48 64 128 256)
# The AppStream id; the installed metainfo file is named after it.
set(JASELLE_APPSTREAM_ID org.jaselle.jaselle)

if(TARGET jaselle)
  install(TARGETS jaselle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${JASELLE_DATA_DIR}/jaselle.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${JASELLE_DATA_DIR}/icons/jaselle.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(_size IN LISTS JASELLE_ICON_SIZES)
  install(FILES ${JASELLE_DATA_DIR}/icons/hicolor/${_size}x${_size}/apps/jaselle.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()
install(FILES ${JASELLE_DATA_DIR}/jaselle.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  RENAME ${JASELLE_APPSTREAM_ID}.metainfo.xml)
# Debian wants the licence as /usr/share/doc/<package>/copyright.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/jaselle RENAME copyright)

# Debian package. The Qt libraries (and, in them, the media and platform plugins of Debian 12's
# libqt6multimedia6 and libqt6gui6) come from dpkg-shlibdeps; the sound alert plays through the
# PulseAudio client library, which also speaks to PipeWire's pulse server.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jaselle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Jaselle developers")
set(CPACK_PACKAGE_CONTACT "The Jaselle developers <maintainers@users.noreply.c-seed-3a50432e.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small chat program for one local network")
set(CPACK_PACKAGE_DESCRIPTION
  "Jaselle is a small desktop chat program for one local network, with a French user
interface. Every running copy listens on TCP port 2200 and relays each line that one
of its clients sends to all its other clients; the user can also connect it to one
upstream node. It speaks the same bytes on the wire as the Windows nodes of the chat.
.
Petit programme de discussion pour le réseau local, en français.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpulse0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
