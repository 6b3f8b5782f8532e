# cmark-gfm, the CommonMark renderer the Markdown oracle checks our output
# with: for the tests and the fuzz targets only, never the application.
if(NOT TARGET quillmere_cmark_gfm)
    pkg_check_modules(CMARK IMPORTED_TARGET GLOBAL libcmark-gfm)
    # The extensions library (tables, strikethrough, task lists) ships no .pc file.
    find_library(CMARK_GFM_EXTENSIONS_LIBRARY cmark-gfm-extensions)
    find_path(CMARK_GFM_EXTENSIONS_INCLUDE_DIR cmark-gfm-core-extensions.h)
    if(NOT CMARK_FOUND OR NOT CMARK_GFM_EXTENSIONS_LIBRARY OR NOT CMARK_GFM_EXTENSIONS_INCLUDE_DIR)
        message(FATAL_ERROR
            "cmark-gfm with its extensions was not found. The Markdown oracle tests need the Debian "
            "packages libcmark-gfm-dev and libcmark-gfm-extensions-dev: run scripts/setup.sh.")
    endif()
    add_library(quillmere_cmark_gfm INTERFACE)
    target_link_libraries(quillmere_cmark_gfm INTERFACE PkgConfig::CMARK ${CMARK_GFM_EXTENSIONS_LIBRARY})
    target_include_directories(quillmere_cmark_gfm INTERFACE ${CMARK_GFM_EXTENSIONS_INCLUDE_DIR})
endif()
