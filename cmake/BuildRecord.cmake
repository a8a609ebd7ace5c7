# The build record (buildinfo) beside the signed launcher: the commit, the date it links with, the
# Debian release and the version of every package whose programs or files made the bytes, and
# the checksums of the file as linked and as signed. Whoever rebuilds a release installs what the
# record names; `make verify-release` says which of those versions differ when the bytes do.

function(kestrel_build_record target)
  # windres runs the target's plain gcc as its preprocessor, whichever flavour that points to.
  string(REGEX REPLACE "windres$" "gcc" resource_preprocessor ${CMAKE_RC_COMPILER})
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(architecture x86)
  else()
    set(architecture x64)
  endif()
  set(record $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.buildinfo)
  # The record is written when the file is linked, so a new way of writing it links anew.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_SOURCE_DIR}/tools/release/buildinfo.py ${PROJECT_SOURCE_DIR}/tools/release/errors.py)
  # After the signature, which the record's last checksum is of. A module of the release tools
  # (their one exception), run without leaving compiled files in the checkout.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/tools
            ${Python3_EXECUTABLE} -B -m release.buildinfo write ${record}
            --architecture ${architecture}
            --source-dir ${PROJECT_SOURCE_DIR}
            --source-date-epoch ${KESTREL_SOURCE_DATE_EPOCH}
            --unsigned ${KESTREL_UNSIGNED_DIR}/$<TARGET_FILE_NAME:${target}>
            --signed $<TARGET_FILE:${target}>
            --compiler ${CMAKE_CXX_COMPILER}
            --used ${CMAKE_RC_COMPILER} --used ${resource_preprocessor}
            --used ${CMAKE_COMMAND} --used ${CMAKE_ROOT}/Modules/Platform/Windows-GNU.cmake
            --used ${Python3_EXECUTABLE} --used ${KESTREL_OSSLSIGNCODE}
    VERBATIM)
endfunction()
