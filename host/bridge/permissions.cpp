#include "bridge/permissions.h"

#include <algorithm>
#include <array>

namespace tarvo::bridge {
namespace {

constexpr std::string_view kWindowLabel = "main";

constexpr std::array<std::string_view, 99> kGranted = {
    // Window: actions
    "window_minimize",
    "window_toggle_maximize",
    "window_drag_toggle_maximize",
    "window_start_dragging",
    "window_close",
    // Window: queries
    "window_inner_position",
    "window_outer_position",
    "window_inner_size",
    "window_outer_size",
    "window_scale_factor",
    "window_theme",
    "window_title",
    "window_cursor_position",
    "window_current_monitor",
    "window_primary_monitor",
    "window_available_monitors",
    "window_monitor_from_point",
    "window_get_all_windows",
    // Window: state
    "window_is_always_on_top",
    "window_is_closable",
    "window_is_decorated",
    "window_is_enabled",
    "window_is_focused",
    "window_is_fullscreen",
    "window_is_maximizable",
    "window_is_maximized",
    "window_is_minimizable",
    "window_is_minimized",
    "window_is_resizable",
    "window_is_visible",
    // Window: mobile-only identifiers
    "window_activity_name",
    "window_scene_identifier",
    // Browser view
    "webview_get_all_webviews",
    "webview_position",
    "webview_size",
    "webview_toggle_devtools",
    // Application information
    "app_version",
    "app_identifier",
    "app_bundle_type",
    "app_shell_version",
    "app_supports_multiple_windows",
    "app_register_listener",
    "app_remove_listener",
    // Events
    "event_emit",
    "event_emit_to",
    "event_listen",
    "event_unlisten",
    // Images
    "image_new",
    "image_from_bytes",
    "image_from_path",
    "image_rgba",
    "image_size",
    // Menus
    "menu_append",
    "menu_insert",
    "menu_prepend",
    "menu_remove",
    "menu_remove_at",
    "menu_items",
    "menu_popup",
    "menu_create_default",
    "menu_set_as_app_menu",
    "menu_set_as_window_menu",
    "menu_set_as_help_menu",
    "menu_set_as_windows_menu",
    "menu_text",
    "menu_set_text",
    "menu_is_enabled",
    "menu_set_enabled",
    "menu_is_checked",
    "menu_set_checked",
    "menu_set_icon",
    "menu_set_accelerator",
    // Tray
    "tray_get_by_id",
    "tray_remove_by_id",
    "tray_set_icon",
    "tray_set_icon_as_template",
    "tray_set_icon_with_as_template",
    "tray_set_menu",
    "tray_set_show_menu_on_left_click",
    "tray_set_temp_dir_path",
    "tray_set_title",
    "tray_set_tooltip",
    "tray_set_visible",
    // Paths
    "path_basename",
    "path_dirname",
    "path_extname",
    "path_is_absolute",
    "path_join",
    "path_normalize",
    "path_resolve",
    "path_resolve_directory",
    // Resources
    "resource_close",
    // Self-update
    "update_check",
    "update_download",
    "update_install",
    "update_download_and_install",
    // Process control
    "app_exit",
    "app_restart",
    // External-link opener
    "open_external",
};

// Name prefixes of the shell's modules. A name under one of them is a module operation even when
// it is not granted (window_set_size, menu_new, ...).
constexpr std::array<std::string_view, 11> kModulePrefixes = {
    "window_", "webview_", "app_", "event_", "image_", "menu_", "tray_", "path_", "resource_", "update_", "open_"};

}  // namespace

std::span<const std::string_view> granted_operations() { return kGranted; }

std::span<const std::string_view> module_prefixes() { return kModulePrefixes; }

bool is_module_operation(std::string_view name) {
  return std::any_of(kModulePrefixes.begin(), kModulePrefixes.end(),
                     [name](std::string_view p) { return name.starts_with(p); });
}

bool is_granted(std::string_view operation, std::string_view window_label) {
  if (window_label != kWindowLabel) return false;
  return std::find(kGranted.begin(), kGranted.end(), operation) != kGranted.end();
}

}  // namespace tarvo::bridge
