# Debian's hardening flags for every program: what `dpkg-buildflags` gives
# with all hardening features on (fortified functions, stack protector,
# format checks, full RELRO with -z now; position-independent executables
# are the compiler's default). Only the hardening flags are taken, so the
# build type keeps its own optimisation and debug flags. Sanitizer and
# fuzzing builds keep their own flags.
option(TQ_HARDENING "Build with Debian's hardening flags from dpkg-buildflags" ON)
if(TQ_HARDENING AND NOT TQ_SANITIZE AND NOT TQ_FUZZ)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(DPKG_BUILDFLAGS)
    set(hardening_flags)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                              ${DPKG_BUILDFLAGS} --get ${kind}
                      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      foreach(flag IN LISTS flags)
        if(flag MATCHES "^-D_FORTIFY_SOURCE")
          # Fortified functions need optimisation; a Debug build would only warn.
          add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
        elseif(flag MATCHES "^-f(stack-protector|stack-clash-protection|cf-protection)|^-Wformat|^-Werror=format-security")
          add_compile_options(${flag})
        elseif(flag MATCHES "^-Wl,-z,")
          add_link_options(${flag})
        endif()
      endforeach()
    endforeach()
  else()
    message(STATUS "dpkg-buildflags not found: built without Debian's hardening flags")
  endif()
endif()
