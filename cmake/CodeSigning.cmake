# Authenticode signing of the executable, with a time stamp so that the signature outlives its
# certificate. Every build signs and time-stamps with a development identity made once in its
# build tree, so every build is signed and stamped as a release is, with no release key and no
# network. A release is signed afterwards, from the file a build made, with the key in its token
# (`make sign`, tools/release/sign.py).

find_program(KESTREL_OSSLSIGNCODE osslsigncode REQUIRED)

# The release settings a build once had: a tree that still holds one would sign with the
# development identity while its owner expects a release.
foreach(setting IN ITEMS KESTREL_SIGNING_CERTIFICATES KESTREL_SIGNING_KEY KESTREL_TIMESTAMP_URL)
  if(${setting})
    message(FATAL_ERROR "${setting} is no build setting any more: a release is signed from the built "
                        "file with `make sign` (docs/signing.md). Drop it: cmake -U ${setting} <tree>")
  endif()
endforeach()

# The file as linked, before its signature: a release, its signature taken off, must equal it.
set(KESTREL_UNSIGNED_DIR ${CMAKE_BINARY_DIR}/unsigned)

set(identity_dir ${CMAKE_BINARY_DIR}/signing)
set(KESTREL_SIGNING_INPUTS
    ${identity_dir}/signer-chain.pem ${identity_dir}/signer.key
    ${identity_dir}/tsa-chain.pem ${identity_dir}/tsa.key)
add_custom_command(OUTPUT ${KESTREL_SIGNING_INPUTS} ${identity_dir}/ca.pem
  COMMAND ${PROJECT_SOURCE_DIR}/tools/make-dev-signing-identity.sh ${identity_dir}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make-dev-signing-identity.sh
  VERBATIM)
add_custom_target(kestrel_dev_signing_identity DEPENDS ${KESTREL_SIGNING_INPUTS})
# The development root's certificate, which the check kit carries to tell a development build.
set(KESTREL_DEVELOPMENT_ROOT ${identity_dir}/ca.pem)
# osslsigncode's own time-stamp authority answers in place of a server.
set(KESTREL_SIGNING_OPTIONS
    -certs ${identity_dir}/signer-chain.pem -key ${identity_dir}/signer.key
    -TSA-certs ${identity_dir}/tsa-chain.pem -TSA-key ${identity_dir}/tsa.key)

function(kestrel_sign_executable target)
  add_dependencies(${target} kestrel_dev_signing_identity)
  # A new certificate means a new signature, which only a fresh link brings about.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KESTREL_SIGNING_INPUTS})

  # Signing goes to a side file and then replaces the linked one, so an interrupted signature
  # never leaves a half-written executable; a failure makes make delete the unsigned one. The
  # file as linked stays in the build tree.
  set(linked $<TARGET_FILE:${target}>)
  set(unsigned_dir ${KESTREL_UNSIGNED_DIR})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${unsigned_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${linked} ${unsigned_dir}/$<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_COMMAND} -E rm -f ${linked}.signed
    COMMAND ${KESTREL_OSSLSIGNCODE} sign ${KESTREL_SIGNING_OPTIONS} -h sha256
            -n ${KESTREL_PRODUCT_NAME} -in ${linked} -out ${linked}.signed
    COMMAND chmod --reference=${linked} ${linked}.signed
    COMMAND ${CMAKE_COMMAND} -E rename ${linked}.signed ${linked}
    VERBATIM)
endfunction()
