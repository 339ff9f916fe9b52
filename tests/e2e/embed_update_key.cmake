# cmake -DSIGNER=tandeko-sign -DKEYS=dir -DOUT=update_pubkey.cpp -P embed_update_key.cmake: makes the update
# key pair of the end-to-end update builds in the build folder (kept when present) and writes its public
# half as a C++ string. The secret half never leaves the build folder.
execute_process(COMMAND "${SIGNER}" keygen "${KEYS}" OUTPUT_VARIABLE _pubkey RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "tandeko-sign keygen failed")
endif()
file(WRITE "${OUT}" "// Generated from ${KEYS}/update.pub.\nextern const char kUpdatePubkey[];\nconst char kUpdatePubkey[] = \"${_pubkey}\";\n")
