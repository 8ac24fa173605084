# Debian's hardening flags for the build that makes the package: what dpkg-buildflags gives with
# hardening=+all (fortify, stack protector, relro, bindnow, PIE), on top of the build type's own.
# dpkg-buildflags also honours DEB_CXXFLAGS_APPEND and its kin from the environment.
option(JASELLE_DEB_HARDENING "Compile and link with the flags of dpkg-buildflags (hardening=+all)" OFF)
if(JASELLE_DEB_HARDENING)
  find_program(JASELLE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run from the source tree: its path is what -ffile-prefix-map hides.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${JASELLE_DPKG_BUILDFLAGS} --get ${_kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    if(_kind STREQUAL LDFLAGS)
      add_link_options(${_flags})
    else()
      add_compile_options(${_flags})
    endif()
    message(STATUS "dpkg-buildflags ${_kind}: ${_flags}")
  endforeach()
endif()
