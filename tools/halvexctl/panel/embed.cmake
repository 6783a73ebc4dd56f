# Writes panel_assets.cpp: the panel's files as byte arrays, with the path
# the browser asks for and their Content-Type.
#   cmake -DOUT=<panel_assets.cpp> -DDIR=<tools/halvexctl/panel> -P embed.cmake
set(assets
    "/|index.html|text/html"
    "/panel.js|panel.js|text/javascript"
    "/panel.css|panel.css|text/css")
set(arrays "")
set(table "")
set(n 0)
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 path)
  list(GET fields 1 file)
  list(GET fields 2 type)
  file(READ "${DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kAsset${n}[] = {${bytes}};\n")
  string(APPEND table "      {\"${path}\", \"${type}; charset=utf-8\", reinterpret_cast<const char *>(kAsset${n}), ${size}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Made by tools/halvexctl/panel/embed.cmake; do not edit.\n"
     "#include \"panel_assets.h\"\n\nnamespace halvexctl {\nnamespace {\n${arrays}}  // namespace\n\n"
     "const std::vector<PanelAsset> &PanelAssets() {\n  static const std::vector<PanelAsset> assets = {\n"
     "${table}  };\n  return assets;\n}\n\n}  // namespace halvexctl\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
