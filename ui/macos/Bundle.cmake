# The macOS application bundle Quillmere.app:
#   Contents/MacOS/Quillmere           the program
#   Contents/Info.plist                bundle identifier, Apple Events usage text
#   Contents/Resources/Quillmere.icns  the icon, drawn from resources/AppIcon.svg
#   Contents/Resources/Scripts/        scan.js and export.js
# signed with the Apple Events entitlement (ad hoc unless an identity is given),
# deployed with its libraries and packed into a .dmg (see the end).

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

# In the build tree the bundle links the libraries where they are installed;
# it is signed ad hoc with the entitlements so that it runs on this Mac.
# Nothing here is copied into it: that is the deployment's work, below.
add_custom_command(TARGET quillmere POST_BUILD
    COMMAND codesign --force --sign - --entitlements ${CMAKE_CURRENT_SOURCE_DIR}/macos/Quillmere.entitlements
            $<TARGET_BUNDLE_DIR:quillmere>
    COMMENT "Signing Quillmere.app in the build tree (ad hoc)"
    VERBATIM)

# Deployment (cmake --install, and cpack, which installs first):
#   1. the bundle is installed;
#   2. Qt's deployment script copies Qt's frameworks and plugins into it,
#      and with them every other library it links that isn't the system's
#      (QCoro, ICU, simdjson), rewriting the references to point inside;
#   3. the bundle is checked: every library it loads is inside it or the
#      system's, and none needs a newer macOS than QUILLMERE_MACOS_MINIMUM;
#   4. it is signed from the inside out, libraries and plugins first, then
#      the application with its entitlements; with a real identity under the
#      hardened runtime and a secure timestamp, ad hoc otherwise.
install(TARGETS quillmere BUNDLE DESTINATION .)

set(deploy_options "")
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.7)
    # Libraries found through an rpath (QCoro installed from source, say) are looked up here too.
    foreach(prefix ${CMAKE_PREFIX_PATH})
        list(APPEND deploy_options "-libpath=${prefix}/lib")
    endforeach()
endif()
if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
    qt_generate_deploy_app_script(TARGET quillmere OUTPUT_SCRIPT deploy_script NO_UNSUPPORTED_PLATFORM_ERROR
        DEPLOY_TOOL_OPTIONS ${deploy_options})
else()
    qt_generate_deploy_app_script(TARGET quillmere FILENAME_VARIABLE deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
endif()
install(SCRIPT ${deploy_script})
install(CODE "
    set(QUILLMERE_BUNDLE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLMERE_BUNDLE_EXECUTABLE}.app\")
    set(QUILLMERE_MACOS_MINIMUM \"${QUILLMERE_MACOS_MINIMUM}\")
    set(QUILLMERE_CODESIGN_IDENTITY \"${QUILLMERE_CODESIGN_IDENTITY}\")
    set(QUILLMERE_ENTITLEMENTS \"${CMAKE_CURRENT_SOURCE_DIR}/macos/Quillmere.entitlements\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/macos/CheckBundle.cmake\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/macos/SignBundle.cmake\")
")
