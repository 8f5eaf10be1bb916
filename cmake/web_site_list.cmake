# Writes SITE/site.json: the size and SHA-256 of each of the game's files in the web site, by
# which the page tells a damaged or mismatched download from a good one.
# cmake -DSITE=DIR -P web_site_list.cmake
set(entries "")
foreach(name index.js index.wasm index.data)
  file(SIZE "${SITE}/${name}" size)
  file(SHA256 "${SITE}/${name}" digest)
  list(APPEND entries "    \"${name}\": {\"size\": ${size}, \"sha256\": \"${digest}\"}")
endforeach()
list(JOIN entries ",\n" body)
file(WRITE "${SITE}/site.json.new" "{\n  \"files\": {\n${body}\n  }\n}\n")
file(RENAME "${SITE}/site.json.new" "${SITE}/site.json")
