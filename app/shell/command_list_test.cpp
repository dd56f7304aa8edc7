// The full list of command names the pages may call, with their kinds, as
// test data: every row of the command table must be on it with its kind, and
// every name on it is either served or answered "Command <name> not found".

#include <algorithm>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "app/ipc/app.h"
#include "app/ipc/recording_shell.h"
#include "app/ipc/test_support.h"
#include "app/shell/command_table.h"
#include "app/shell/dispatch.h"

namespace tarno::app::shell {
namespace {

struct Listed {
  std::string_view name;
  ipc::CommandKind kind;
};

constexpr auto A = ipc::CommandKind::async;
constexpr auto S = ipc::CommandKind::sync;

constexpr Listed kCommandList[] = {
    // Application shell and IPC
    {"get_app_info", A},
    {"app_quit", A},
    {"app_show_data_folder", A},
    {"window_caption", S},
    // Settings and updates
    {"update_status", A},
    {"update_restart", A},
    {"settings_update_status", A},
    {"settings_update_check", A},
    {"settings_update_restart", A},
    // Import pipeline
    {"library_import", A},
    {"library_import_dialog", A},
    {"library_import_status", A},
    {"library_import_pause", A},
    {"library_import_resume", A},
    {"library_import_cancel", A},
    {"library_import_dismiss", A},
    {"library_import_report", A},
    {"library_import_dismiss_dropped", A},
    // Library lifecycle commands
    {"library_status", A},
    {"library_known", A},
    {"library_open", A},
    {"library_open_default", A},
    {"library_adopt_start", A},
    {"library_adopt_status", A},
    {"library_adopt_cancel", A},
    {"library_adopt_dismiss", A},
    {"library_backups", A},
    {"library_backup_create", A},
    {"library_backup_restore", A},
    {"library_check", A},
    {"library_set_fallback_names", A},
    {"library_choose_folder", A},
    {"library_lock_holder", A},
    // Book list and details commands
    {"books_window", A},
    {"books_ids", A},
    {"books_position", A},
    {"books_facets", A},
    {"books_totals", A},
    {"books_selection_count", A},
    {"books_shared", A},
    {"books_details", A},
    {"books_rows_of", A},
    {"books_reorder", A},
    {"books_set_sort_language", A},
    {"books_read", A},
    {"books_set_comic_rtl", A},
    {"books_set_comic_rtl_batch", A},
    {"books_reveal", A},
    {"books_open_system", A},
    {"books_annotations", A},
    {"books_annotations_count", A},
    {"books_annotation_update", A},
    {"books_annotation_delete", A},
    {"books_annotations_export", A},
    {"books_reading_stats", A},
    {"books_save_unwrapped_png", A},
    // Book editing commands
    {"books_edit", A},
    {"books_cover_set", A},
    {"books_cover_from_file", A},
    {"books_cover_choose", A},
    {"books_cover_reset", A},
    {"books_cover_fit", A},
    {"books_trash", A},
    {"books_restore", A},
    {"books_undo", A},
    {"books_redo", A},
    {"books_trash_size", A},
    {"books_empty_trash", A},
    {"files_remove_format", A},
    {"books_embed_plan", A},
    {"books_embed_metadata", A},
    {"books_embed_status", S},
    {"books_embed_cancel", S},
    {"books_embed_dismiss", S},
    // Reader session commands
    {"reader_open_dialog", A},
    {"reader_session", A},
    {"reader_comic_panels", A},
    {"reader_comic_crop", A},
    {"reader_comic_mark_finished", A},
    {"reader_comic_set_rtl", A},
    {"reader_comic_open_sibling", A},
    {"reader_save_position", A},
    {"reader_record_activity", A},
    {"reader_bookmarks", A},
    {"reader_add_bookmark", A},
    {"reader_remove_bookmark", A},
    {"reader_annotations", A},
    {"reader_add_annotation", A},
    {"reader_update_annotation", A},
    {"reader_remove_annotation", A},
    // Reader tools commands
    {"reader_open_external", A},
    {"reader_close", S},
    {"reader_open_system", A},
    {"reader_lookup", A},
    {"reader_fonts_list", A},
    {"reader_font_import", A},
    {"reader_font_remove", A},
    {"reader_speech_voices", A},
    {"reader_speech_queue", A},
    {"reader_speech_control", A},
    {"reader_open_voice_settings", A},
    {"reader_open_speech_settings", A},
    // Organising commands
    {"tags_rename", A},
    {"tags_merge", A},
    {"tags_delete", A},
    {"authors_rename", A},
    {"authors_merge", A},
    {"series_rename", A},
    {"series_merge", A},
    {"smart_collections_create", A},
    {"smart_collections_update", A},
    {"collections_create", A},
    {"collections_for_books", A},
    {"collections_add", A},
    {"collections_remove", A},
    {"collections_rename", A},
    {"collections_set_mark", A},
    {"collections_delete", A},
    {"duplicates_list", A},
    {"duplicates_dismissed", A},
    {"duplicates_dismiss", A},
    {"duplicates_restore", A},
    {"books_merge", A},
    // Send to device
    {"devices_wait", A},
    {"devices_wait_again", A},
    {"devices_unwait", A},
    {"devices_waiting", A},
    {"send_plan", A},
    {"send_start", A},
    {"send_status", S},
    {"send_cancel", A},
    {"send_quit", S},
    // Device commands and watcher
    {"devices_list", S},
    {"devices_page", S},
    {"devices_try_again", A},
    {"devices_setup", S},
    {"devices_decline", S},
    {"devices_choose_folder", A},
    {"devices_sent", A},
    {"devices_mark_slow", S},
    {"devices_eject", A},
    {"send_pause", S},
    {"send_resume", S},
    {"send_dismiss", S},
    {"readers_add", S},
    {"readers_update", S},
    {"readers_list_set", S},
    // Device reading sync and shelf import
    {"reading_found", A},
    {"reading_look", A},
    {"reading_take", A},
    {"reading_always", A},
    {"devices_clippings_scan", A},
    {"devices_clippings_import", A},
    {"devices_reader_books", A},
    {"devices_reader_look", A},
    {"devices_reader_import", A},
    {"devices_reader_report", A},
    // Conversion queue and comic optimiser
    {"comics_optimize_choose_file", A},
    {"comics_optimize_preview", A},
    {"comics_optimize_start", A},
    {"comics_optimize_status", S},
    {"comics_optimize_cancel", S},
    {"comics_optimize_dismiss", S},
    {"comics_optimize_show_file", A},
    {"comics_optimize_open_file", A},
    {"books_convert", A},
    {"conversion_status", S},
    {"conversion_cancel", S},
    {"conversion_dismiss", S},
    {"files_remove_converted", A},
    // Send to Kindle
    {"kindle_settings", A},
    {"kindle_list", A},
    {"kindle_test", A},
    {"kindle_plan", A},
    {"kindle_start", A},
    {"kindle_cancel", S},
    {"kindle_dismiss", S},
    {"kindle_status", S},
    {"kindle_show_files", A},
    {"kindle_get_app", A},
    // Speech engine and voices
    {"settings_voice_status", A},
    {"settings_voice_download", A},
    {"settings_voice_stop", A},
    {"settings_voice_remove", A},
    {"settings_voice_license", A},
    {"settings_voice_demo", A},
    {"audiobook_voice_demo", A},
    {"settings_voice_check", A},
    // Audiobook builder
    {"audiobook_plan", A},
    {"audiobook_choose_folder", A},
    {"audiobook_start", A},
    {"audiobook_pause", S},
    {"audiobook_resume", A},
    {"audiobook_cancel", S},
    {"audiobook_dismiss", S},
    {"audiobook_status", S},
    {"audiobook_show_file", A},
    {"audiobook_sample", A},
    {"audiobook_sample_stop", S},
    // Add-on management commands
    {"addons_list", S},
    {"addons_set_on", S},
    {"readers_check", A},
    {"addons_file_choose", A},
    {"addons_folder_choose", A},
    {"addons_folder_reload", A},
    {"addons_offer_accept", A},
    {"addons_offer_cancel", S},
    {"addons_remove", A},
    {"addons_log", A},
    {"addons_log_clear", A},
    {"addons_from_file_set", A},
    {"addons_checked", S},
    {"addons_checked_propose", S},
    {"addons_checked_install", A},
    {"addons_checked_cancel", S},
    // Add-on app services
    {"addons_updates", A},
    {"addons_check_now", A},
    {"addons_update_accept", A},
    {"addons_update_skip", A},
    {"addons_go_back", A},
    {"addons_update_dismiss", A},
    {"addons_errors_clear", A},
    // Metadata lookup through add-ons
    {"info_sources", S},
    {"info_find", A},
    {"info_compare", A},
    {"info_apply", A},
    {"info_picture", A},
    {"info_covers", A},
    {"info_cover_use", A},
    {"info_close", S},
    {"info_run_start", A},
    {"info_run_status", S},
    {"info_run_cancel", S},
    {"info_run_dismiss", S},
    {"info_run_review", A},
    {"info_run_ticks", A},
    {"info_run_apply", A},
    // Online catalogues
    {"catalogues_list", S},
    {"catalogue_check", A},
    {"catalogue_save", A},
    {"catalogue_remove", A},
    {"catalogue_browse", A},
    {"catalogue_search", A},
    {"catalogue_cover", A},
    {"catalogue_covers_stop", S},
    {"catalogue_take", A},
    {"catalogue_take_status", S},
    {"catalogue_take_cancel", S},
    {"catalogue_take_dismiss", S},
    {"catalogue_open_link", S},
    {"catalogue_take_retry", A},
    // Reading-progress sync
    {"sync_accounts", A},
    {"sync_connect", A},
    {"sync_connect_cancel", S},
    {"sync_disconnect", A},
    {"sync_server_check", A},
    {"sync_server_save", A},
    {"sync_server_forget", A},
    {"sync_look", A},
    {"sync_take", A},
    {"sync_take_all", A},
    {"sync_stop", S},
    // Add-on tools
    {"tools_actions", S},
    {"tools_action_run", A},
    {"tools_exporters", S},
    {"tools_export", A},
    {"tools_saved_reveal", A},
    {"tools_importers", S},
    {"tools_import", A},
    {"tools_import_apply", A},
    {"tools_import_drop", S},
    {"tools_setting_set", A},
    {"tools_cancel", S},
    // OPDS server
    {"opds_status", A},
    {"opds_turn_off", A},
    {"settings_opds_status", A},
    {"opds_set_config", A},
    // Assistant change log and commands
    {"mcp_status", A},
    {"mcp_set_config", A},
    {"mcp_set_share_text", A},
    {"mcp_changes", A},
    {"mcp_undo_change", A},
    {"mcp_redo_change", A},
    {"mcp_undo_all", A},
    // Metadata tidy-up
    {"tidy_propose", A},
    {"tidy_ask", A},
    {"tidy_consent", A},
    {"tidy_apply", A},
    // AI service client and reading assistant
    {"reader_ai_who", A},
    {"reader_ai_translate", A},
    {"reader_ai_explain", A},
    {"reader_ai_consent", A},
    {"reader_ai_cancel", A},
    // Recap commands
    {"reader_recap_status", A},
    {"reader_recap_start", A},
    {"reader_recap_cancel", A},
    {"reader_recap_consent", A},
    {"reader_recap_report", A},
    {"settings_recap", A},
    {"settings_ai_set_consent", A},
    // Calibre migration commands
    {"calibre_find", A},
    {"calibre_pick", A},
    {"calibre_dry_run", A},
    {"calibre_running", A},
    {"calibre_start", A},
    {"calibre_status", A},
    {"calibre_control", A},
    {"calibre_report", A},
    {"calibre_again", A},
    {"calibre_use_calibre", A},
    // Export jobs and notes sync
    {"export_plan", A},
    {"export_choose_folder", A},
    {"export_start", A},
    {"export_cancel", S},
    {"export_close", S},
    {"export_dismiss", S},
    {"export_status", S},
    {"export_show_folder", A},
    {"settings_notes_sync_status", S},
    {"settings_notes_sync_choose_folder", A},
    {"settings_notes_sync_set", A},
    {"settings_notes_sync_run", A},
    {"settings_notes_sync_reveal", A},
    // Settings window, library management
    {"settings_library_status", A},
    {"settings_library_usage", A},
    {"settings_open_library", A},
    {"settings_choose_library", A},
    {"settings_choose_library_folder", A},
    {"settings_adopt_start", A},
    {"settings_adopt_status", A},
    {"settings_adopt_cancel", A},
    {"settings_adopt_dismiss", A},
    {"settings_backups", A},
    {"settings_backup_create", A},
    {"settings_backup_restore", A},
    {"settings_check", A},
    {"settings_set_keep_in_order", A},
    {"settings_move_choose", A},
    {"settings_move_check", A},
    {"settings_move_start", A},
    {"settings_move_status", A},
    {"settings_move_cancel", A},
    {"settings_move_dismiss", A},
    {"settings_remove_old_copy", A},
    {"settings_reveal", A},
    {"settings_inbox_choose", A},
    {"settings_inbox_remove", A},
    {"settings_inbox_clear", A},
    {"settings_inbox_reveal", A},
    {"settings_inbox_scan", A},
    {"settings_create_library", A},
    {"settings_forget_library", A},
    // Settings window, preferences, fonts and voices
    {"settings_window_open", A},
    {"prefs_get", A},
    {"prefs_set_playful_stats_name", A},
    {"prefs_set_theme", A},
    {"prefs_set_ui_scale", A},
    {"prefs_set_language", A},
    {"library_move_cancel", A},
    {"settings_get", A},
    {"settings_set", A},
    {"settings_voices", A},
    {"settings_open_speech_settings", A},
    {"settings_voice_sample", A},
    {"settings_voice_sample_stop", A},
    {"settings_fonts_list", A},
    {"settings_font_import", A},
    {"settings_font_remove", A},
    {"settings_font_data", A},
};

TEST(CommandList, HoldsTheFixedCounts) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const Listed& c : kCommandList) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_TRUE(names.insert(c.name).second) << "listed twice";
    EXPECT_GE(c.name.size(), kMinCommandName);
    EXPECT_LE(c.name.size(), kMaxCommandName);
    EXPECT_NE(c.name.size(), 31u);
    EXPECT_NE(c.name.size(), 32u);
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    sync += c.kind == S;
  }
  EXPECT_EQ(std::size(kCommandList), 369u);
  EXPECT_EQ(sync, 61);
  EXPECT_EQ(std::size(kCommandList) - sync, 308u);
}

TEST(CommandList, EveryTableRowIsListedWithItsKind) {
  for (const ipc::CommandRow& row : command_rows()) {
    SCOPED_TRACE(std::string(row.name));
    auto listed = std::find_if(std::begin(kCommandList), std::end(kCommandList),
                               [&](const Listed& c) { return c.name == row.name; });
    ASSERT_NE(listed, std::end(kCommandList)) << "not a command the pages know";
    EXPECT_EQ(listed->kind, row.kind);
    const ipc::CommandRow* found = find_command(row.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->entry, row.entry);
  }
}

TEST(CommandList, NamesNotBuiltYetAreUnknown) {
  ipc::RecordingShell shell;
  ipc::App app(shell);
  for (const Listed& c : kCommandList) {
    if (find_command(c.name)) continue;
    SCOPED_TRACE(std::string(c.name));
    ipc::TestCall call(&app, "main", std::string(c.name));
    handle_command(std::move(call.inv));
    ipc::Answer a = call.answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Command " + std::string(c.name) + " not found");
  }
}

}  // namespace
}  // namespace tarno::app::shell
