# Sanitizer builds of the whole tree: -DTK_SANITIZE=address,undefined or -DTK_SANITIZE=thread.
# Every report stops the run (no recovery), so a green sanitizer suite means zero reports.
set(TK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread); empty for none")
if(TK_SANITIZE)
  add_compile_options(-fsanitize=${TK_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TK_SANITIZE})
endif()
