# Call control (no Qt) and the call window, on the SIP agent above.
add_library(tovan_callcontrol STATIC
    ${CMAKE_CURRENT_LIST_DIR}/call_records.h
    ${CMAKE_CURRENT_LIST_DIR}/call_view.h
    ${CMAKE_CURRENT_LIST_DIR}/call_control.cpp ${CMAKE_CURRENT_LIST_DIR}/call_control.h)
target_include_directories(tovan_callcontrol PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovan_callcontrol PUBLIC tovan_core tovan_net tovan_sipcall mediaengine)

add_library(tovan_callwindow STATIC
    ${CMAKE_CURRENT_LIST_DIR}/sip_call_dlg.cpp ${CMAKE_CURRENT_LIST_DIR}/sip_call_dlg.h
    ${CMAKE_CURRENT_LIST_DIR}/sip_call_dlg.ui)
set_target_properties(tovan_callwindow PROPERTIES
    AUTOMOC ON
    AUTOUIC ON)
target_include_directories(tovan_callwindow PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tovan_callwindow PUBLIC tovan_callcontrol tovan_video tovan_door tovan_ui
    tovan_db Qt6::Widgets)
