# Writes OUT with what a Windows release's signature depends on, from the environment: the
# PKCS#12 file's path and modification time and the time-stamp server. The password is left out.
# OUT keeps its time when nothing changed, so that only a change packs the installer again.
# Usage: cmake -DOUT=FILE -P signing-identity.cmake
set(identity "pkcs12=$ENV{TARVO_SIGN_PKCS12}\n")
if(NOT "$ENV{TARVO_SIGN_PKCS12}" STREQUAL "" AND EXISTS "$ENV{TARVO_SIGN_PKCS12}")
  file(TIMESTAMP "$ENV{TARVO_SIGN_PKCS12}" changed "%Y-%m-%dT%H:%M:%S" UTC)
  string(APPEND identity "changed=${changed}\n")
endif()
string(APPEND identity "timestamp=$ENV{TARVO_SIGN_TIMESTAMP_URL}\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL identity)
  file(WRITE "${OUT}" "${identity}")
endif()
