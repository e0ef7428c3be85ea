# Country flags for the server list: one SVG per ISO 3166-1 alpha-2 code, taken at build time from
# Debian's iso-flags-svg (4:3 set) and compiled into a target as qrc:/assets/flags/<code>.svg,
# with the code in lower case. Without the package the build goes on without flags and the UI
# shows an empty box in their place.
set(OVRIN_FLAGS_DIR "/usr/share/iso-flags-svg/country-4x3" CACHE PATH
  "Directory with the <code>.svg country flags (Debian package iso-flags-svg)")

function(ovrin_add_flag_resources target)
  file(GLOB flag_sources ${OVRIN_FLAGS_DIR}/*.svg)
  list(FILTER flag_sources INCLUDE REGEX "/[a-z][a-z]\\.svg$")
  # Not country codes: Esperanto and the "unknown" placeholder (a missing flag stays an empty box).
  list(FILTER flag_sources EXCLUDE REGEX "/(eo|zz)\\.svg$")
  if(NOT flag_sources)
    message(STATUS "Country flags: none found in ${OVRIN_FLAGS_DIR} (install iso-flags-svg); "
                   "building without flags, the UI shows an empty box instead")
    return()
  endif()
  list(LENGTH flag_sources flag_count)
  message(STATUS "Country flags: ${flag_count} from ${OVRIN_FLAGS_DIR}")

  # Copied at build time into the build tree, so the sources stay out of git.
  set(flag_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/flags)
  set(flag_files "")
  foreach(src ${flag_sources})
    get_filename_component(name ${src} NAME)
    set(dst ${flag_dir}/${name})
    add_custom_command(OUTPUT ${dst}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
      DEPENDS ${src} VERBATIM)
    list(APPEND flag_files ${dst})
  endforeach()
  qt_add_resources(${target} flag_resources PREFIX "/assets/flags" BASE ${flag_dir} FILES ${flag_files})
endfunction()
