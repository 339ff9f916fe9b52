# cmake -DIN=ca.pem -DOUT=standin_ca.cpp -P embed_ca.cmake: the stand-in's CA as a C++ string.
file(READ "${IN}" _pem)
file(WRITE "${OUT}" "// Generated from ${IN}.\nextern const char kStandinCa[];\nconst char kStandinCa[] = R\"pem(${_pem})pem\";\n")
