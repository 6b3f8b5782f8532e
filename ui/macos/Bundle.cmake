# The macOS application bundle Quillmere.app:
#   Contents/MacOS/Quillmere           the program
#   Contents/Info.plist                bundle identifier, Apple Events usage text
#   Contents/Resources/Quillmere.icns  the icon, drawn from resources/AppIcon.svg
#   Contents/Resources/Scripts/        scan.js and export.js
# signed with the Apple Events entitlement (ad hoc unless an identity is given).

set(QUILLMERE_BUNDLE_IDENTIFIER "example.holvane.quillmere" CACHE STRING "The bundle identifier of Quillmere.app")
set(QUILLMERE_CODESIGN_IDENTITY "-" CACHE STRING "Signing identity for Quillmere.app (- signs ad hoc)")
set(QUILLMERE_BUNDLE_EXECUTABLE Quillmere)

# The icon: the SVG drawn into an .iconset, then packed by iconutil.
add_executable(quillmere_iconset ${CMAKE_CURRENT_SOURCE_DIR}/macos/RenderIconset.cpp)
target_link_libraries(quillmere_iconset PRIVATE Qt6::Gui Qt6::Svg)
set_target_properties(quillmere_iconset PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set(iconset ${CMAKE_CURRENT_BINARY_DIR}/Quillmere.iconset)
set(icns ${CMAKE_CURRENT_BINARY_DIR}/Quillmere.icns)
add_custom_command(
    OUTPUT ${icns}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${iconset}
    COMMAND quillmere_iconset ${PROJECT_SOURCE_DIR}/resources/AppIcon.svg ${iconset}
    COMMAND iconutil --convert icns --output ${icns} ${iconset}
    DEPENDS quillmere_iconset ${PROJECT_SOURCE_DIR}/resources/AppIcon.svg
    COMMENT "Drawing the application icon"
    VERBATIM)
set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources GENERATED TRUE)

# the scripts as resources/ builds them from their parts
set(bundle_scripts ${QUILLMERE_NOTES_SCRIPTS})
set_source_files_properties(${bundle_scripts} PROPERTIES MACOSX_PACKAGE_LOCATION Resources/Scripts GENERATED TRUE)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/macos/Info.plist.in ${CMAKE_CURRENT_BINARY_DIR}/Info.plist @ONLY)

add_executable(quillmere MACOSX_BUNDLE ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp ${icns} ${bundle_scripts})
target_link_libraries(quillmere PRIVATE quillmere_ui)
add_dependencies(quillmere notes_scripts)
set_target_properties(quillmere PROPERTIES
    OUTPUT_NAME ${QUILLMERE_BUNDLE_EXECUTABLE}
    RUNTIME_OUTPUT_DIRECTORY ${QUILLMERE_BIN_DIR}
    MACOSX_BUNDLE_INFO_PLIST ${CMAKE_CURRENT_BINARY_DIR}/Info.plist
    MACOSX_BUNDLE_GUI_IDENTIFIER ${QUILLMERE_BUNDLE_IDENTIFIER}
    XCODE_ATTRIBUTE_PRODUCT_BUNDLE_IDENTIFIER ${QUILLMERE_BUNDLE_IDENTIFIER}
    XCODE_ATTRIBUTE_CODE_SIGN_ENTITLEMENTS ${CMAKE_CURRENT_SOURCE_DIR}/macos/Quillmere.entitlements)

# Sign with the entitlements. The hardened runtime comes with a real
# identity only: with an ad hoc signature it would refuse the Qt libraries.
set(codesign_options "")
if(NOT QUILLMERE_CODESIGN_IDENTITY STREQUAL "-")
    set(codesign_options --options runtime)
endif()
add_custom_command(TARGET quillmere POST_BUILD
    COMMAND codesign --force --sign ${QUILLMERE_CODESIGN_IDENTITY} ${codesign_options}
            --entitlements ${CMAKE_CURRENT_SOURCE_DIR}/macos/Quillmere.entitlements
            $<TARGET_BUNDLE_DIR:quillmere>
    COMMENT "Signing Quillmere.app"
    VERBATIM)

install(TARGETS quillmere BUNDLE DESTINATION .)
