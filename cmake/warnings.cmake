# The warnings of every build in this tree (the library and its programs, the
# fuzz targets, the Windows suite's fixture). They are errors only when asked,
# as the presets and CI do: a newer compiler's new warning must not stop a
# user's plain build.
option(QLGATE32_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wno-format-nonliteral)
if(QLGATE32_WERROR)
  add_compile_options(-Werror)
endif()
