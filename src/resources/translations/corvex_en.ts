<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name></name>
    <message id="menu_open_popover">
        <source>Open Corvex</source>
        <extracomment>Tray menu: first item, shows the popup window.</extracomment>
        <translation>Open Corvex</translation>
    </message>
    <message id="menu_upload_files">
        <source>Upload Files…</source>
        <extracomment>Tray menu: opens the file chooser (several files).</extracomment>
        <translation>Upload Files…</translation>
    </message>
    <message id="menu_upload_folder">
        <source>Upload Folder…</source>
        <extracomment>Tray menu and header: opens the folder chooser.</extracomment>
        <translation>Upload Folder…</translation>
    </message>
    <message id="menu_open_web">
        <source>Open Website</source>
        <extracomment>Tray menu: opens the service's home page.</extracomment>
        <translation>Open Website</translation>
    </message>
    <message id="menu_quit">
        <source>Quit Corvex</source>
        <extracomment>Tray menu: quits the application.</extracomment>
        <translation>Quit Corvex</translation>
    </message>
    <message id="upload_files">
        <source>Upload Files</source>
        <extracomment>Title of the file chooser and of the header's upload button.</extracomment>
        <translation>Upload Files</translation>
    </message>
    <message id="file_singular">
        <source>1 file</source>
        <extracomment>File count of a transfer with exactly one file.</extracomment>
        <translation>1 file</translation>
    </message>
    <message id="file_plural" numerus="yes">
        <source>%Ln files</source>
        <extracomment>File count of a transfer. %Ln: number of files.</extracomment>
        <translation>
            <numerusform>%Ln file</numerusform>
            <numerusform>%Ln files</numerusform>
        </translation>
    </message>
    <message id="error_empty_file">
        <source>“%1” is empty and can’t be uploaded.</source>
        <extracomment>Preparation error. %1: name of the empty file or folder.</extracomment>
        <translation>“%1” is empty and can’t be uploaded.</translation>
    </message>
    <message id="error_generic">
        <source>Something went wrong: %1</source>
        <extracomment>Error wrapper. %1: the system's description of what failed.</extracomment>
        <translation>Something went wrong: %1</translation>
    </message>
    <message id="notif_upload_done_title">
        <source>Upload complete</source>
        <extracomment>Title of the notification when an upload completes.</extracomment>
        <translation>Upload complete</translation>
    </message>
    <message id="notif_upload_done_body">
        <source>“%1” is ready to share.</source>
        <extracomment>Body of that notification. %1: title of the new transfer.</extracomment>
        <translation>“%1” is ready to share.</translation>
    </message>
    <message id="notif_upload_failed_title">
        <source>Upload failed</source>
        <extracomment>Title of the notification when an upload fails; its body is the failure's description.</extracomment>
        <translation>Upload failed</translation>
    </message>
    <message id="notif_action_open">
        <source>Open</source>
        <extracomment>Button of the upload-complete notification: opens the transfer's page in the browser.</extracomment>
        <translation>Open</translation>
    </message>
    <message id="notif_action_retry">
        <source>Try again</source>
        <extracomment>Button of the upload-failed notification: starts the failed upload again.</extracomment>
        <translation>Try again</translation>
    </message>
    <message id="auth_required_for_drop">
        <source>Sign in to upload your files. They’ll upload as soon as you’re signed in.</source>
        <extracomment>Banner when files are dropped while signed out; they upload after sign-in.</extracomment>
        <translation>Sign in to upload your files. They’ll upload as soon as you’re signed in.</translation>
    </message>
    <message id="upload_busy_for_drop">
        <source>Another upload is in progress. Upload these files again when it’s done.</source>
        <extracomment>Banner when files are handed in while another upload runs; they are not taken.</extracomment>
        <translation>Another upload is in progress. Upload these files again when it’s done.</translation>
    </message>
    <message id="error_file_too_large">
        <source>These files are too large (%1). Your plan allows up to %2 per upload.</source>
        <extracomment>Upload above the plan's limit. %1: total size of the items; %2: the limit (both like "1.2 GB").</extracomment>
        <translation>These files are too large (%1). Your plan allows up to %2 per upload.</translation>
    </message>
    <message id="error_no_readable_files">
        <source>None of the dropped items could be read.</source>
        <extracomment>Passed to error_generic when no dropped item could be read.</extracomment>
        <translation>None of the dropped items could be read.</translation>
    </message>
    <message id="settings_title">
        <source>Settings</source>
        <extracomment>Tooltip of the settings button and title of the settings screen.</extracomment>
        <translation>Settings</translation>
    </message>
    <message id="view_all_transfers">
        <source>View all transfers</source>
        <extracomment>Footer link to the web dashboard.</extracomment>
        <translation>View all transfers</translation>
    </message>
    <message id="drop_here_title">
        <source>Drop to upload</source>
        <extracomment>First line of the drop overlay.</extracomment>
        <translation>Drop to upload</translation>
    </message>
    <message id="drop_here_subtitle">
        <source>Folders are zipped automatically</source>
        <extracomment>Second line of the drop overlay.</extracomment>
        <translation>Folders are zipped automatically</translation>
    </message>
    <message id="preparing_upload">
        <source>Preparing…</source>
        <extracomment>Status while the dropped items are prepared (folders zipped).</extracomment>
        <translation>Preparing…</translation>
    </message>
    <message id="uploading_file">
        <source>Uploading…</source>
        <extracomment>Status while file data is sent.</extracomment>
        <translation>Uploading…</translation>
    </message>
    <message id="waiting_for_network">
        <source>Waiting for the network…</source>
        <extracomment>Status while the service cannot be reached; the upload goes on by itself once it can.</extracomment>
        <translation>Waiting for the network…</translation>
    </message>
    <message id="assembling_file">
        <source>Processing file…</source>
        <extracomment>Status while the service joins the parts of a file.</extracomment>
        <translation>Processing file…</translation>
    </message>
    <message id="finalizing_transfer">
        <source>Creating link…</source>
        <extracomment>Status while the transfer (share link) is created.</extracomment>
        <translation>Creating link…</translation>
    </message>
    <message id="cancel">
        <source>Cancel upload</source>
        <extracomment>Tooltip of the button that cancels the upload.</extracomment>
        <translation>Cancel upload</translation>
    </message>
    <message id="pause">
        <source>Pause upload</source>
        <extracomment>Tooltip and accessible name of the button that pauses the upload under way.</extracomment>
        <translation>Pause upload</translation>
    </message>
    <message id="resume">
        <source>Resume</source>
        <extracomment>Button that continues a paused upload.</extracomment>
        <translation>Resume</translation>
    </message>
    <message id="upload_paused">
        <source>Paused</source>
        <extracomment>Status of an upload that the user paused.</extracomment>
        <translation>Paused</translation>
    </message>
    <message id="retry">
        <source>Try Again</source>
        <extracomment>Button that starts a failed upload again.</extracomment>
        <translation>Try Again</translation>
    </message>
    <message id="dismiss">
        <source>Dismiss</source>
        <extracomment>Tooltip and accessible name of the buttons that close the error banner and a failed upload's message.</extracomment>
        <translation>Dismiss</translation>
    </message>
    <message id="recent_uploads_header">
        <source>Recent uploads</source>
        <extracomment>Header of the recent transfers list.</extracomment>
        <translation>Recent uploads</translation>
    </message>
    <message id="empty_state_title">
        <source>No uploads yet</source>
        <extracomment>First line of the empty list.</extracomment>
        <translation>No uploads yet</translation>
    </message>
    <message id="empty_state_subtitle">
        <source>Drop files here to share them with a link.</source>
        <extracomment>Second line of the empty list.</extracomment>
        <translation>Drop files here to share them with a link.</translation>
    </message>
    <message id="copy_link">
        <source>Copy link</source>
        <extracomment>Tooltip of a row's copy button.</extracomment>
        <translation>Copy link</translation>
    </message>
    <message id="copied_badge">
        <source>Copied!</source>
        <extracomment>Tooltip of the check mark shown after a link was copied.</extracomment>
        <translation>Copied!</translation>
    </message>
    <message id="expired_badge">
        <source>Expired</source>
        <extracomment>Badge of an expired transfer.</extracomment>
        <translation>Expired</translation>
    </message>
    <message id="confirm_revoke">
        <source>Revoke</source>
        <extracomment>Button that confirms revoking a transfer.</extracomment>
        <translation>Revoke</translation>
    </message>
    <message id="open_in_browser">
        <source>Open in browser</source>
        <extracomment>Tooltip of a row's open button.</extracomment>
        <translation>Open in browser</translation>
    </message>
    <message id="revoke_transfer">
        <source>Revoke link</source>
        <extracomment>Tooltip of a row's revoke button.</extracomment>
        <translation>Revoke link</translation>
    </message>
    <message id="cancel_revoke">
        <source>Cancel</source>
        <extracomment>Tooltip and accessible name of the button that closes a row's revoke confirmation.</extracomment>
        <translation>Cancel</translation>
    </message>
    <message id="auth_title">
        <source>Sign in</source>
        <extracomment>Sign-in heading, e-mail step.</extracomment>
        <translation>Sign in</translation>
    </message>
    <message id="auth_code_title">
        <source>Check your email</source>
        <extracomment>Sign-in heading, code step.</extracomment>
        <translation>Check your email</translation>
    </message>
    <message id="auth_subtitle">
        <source>Enter your email address and we’ll send you a sign-in code.</source>
        <extracomment>Explanation in the e-mail step.</extracomment>
        <translation>Enter your email address and we’ll send you a sign-in code.</translation>
    </message>
    <message id="auth_code_subtitle">
        <source>We sent a code to %1. Enter it below.</source>
        <extracomment>Explanation in the code step. %1: the e-mail address the code was sent to.</extracomment>
        <translation>We sent a code to %1. Enter it below.</translation>
    </message>
    <message id="auth_email_placeholder">
        <source>you@example.com</source>
        <extracomment>Placeholder of the e-mail field.</extracomment>
        <translation>you@example.com</translation>
    </message>
    <message id="auth_code_placeholder">
        <source>Sign-in code</source>
        <extracomment>Placeholder of the code field.</extracomment>
        <translation>Sign-in code</translation>
    </message>
    <message id="auth_pending_files_note" numerus="yes">
        <source>%Ln files will upload after you sign in.</source>
        <extracomment>Note while dropped files wait for sign-in. %Ln: number of files.</extracomment>
        <translation>
            <numerusform>%Ln file will upload after you sign in.</numerusform>
            <numerusform>%Ln files will upload after you sign in.</numerusform>
        </translation>
    </message>
    <message id="auth_send_code">
        <source>Send Code</source>
        <extracomment>Button of the e-mail step.</extracomment>
        <translation>Send Code</translation>
    </message>
    <message id="auth_sending">
        <source>Sending…</source>
        <extracomment>That button while the request runs.</extracomment>
        <translation>Sending…</translation>
    </message>
    <message id="auth_verify">
        <source>Verify</source>
        <extracomment>Button of the code step.</extracomment>
        <translation>Verify</translation>
    </message>
    <message id="auth_verifying">
        <source>Verifying…</source>
        <extracomment>That button while the request runs.</extracomment>
        <translation>Verifying…</translation>
    </message>
    <message id="auth_change_email">
        <source>Use a different email</source>
        <extracomment>Link back to the e-mail step.</extracomment>
        <translation>Use a different email</translation>
    </message>
    <message id="auth_resend_code">
        <source>Resend code</source>
        <extracomment>Link that sends a new code.</extracomment>
        <translation>Resend code</translation>
    </message>
    <message id="back">
        <source>Back</source>
        <extracomment>Back button of the settings screen.</extracomment>
        <translation>Back</translation>
    </message>
    <message id="settings_plan_free">
        <source>Free</source>
        <extracomment>Plan badge of a free account.</extracomment>
        <translation>Free</translation>
    </message>
    <message id="settings_plan_pro">
        <source>Pro</source>
        <extracomment>Plan badge of a paid account.</extracomment>
        <translation>Pro</translation>
    </message>
    <message id="points_suffix" numerus="yes">
        <source>%Ln points</source>
        <extracomment>Points balance of the account. %Ln: the balance.</extracomment>
        <translation>
            <numerusform>%Ln point</numerusform>
            <numerusform>%Ln points</numerusform>
        </translation>
    </message>
    <message id="settings_retention">
        <source>Keep files for</source>
        <extracomment>Label of the retention picker.</extracomment>
        <translation>Keep files for</translation>
    </message>
    <message id="settings_day_singular">
        <source>1 day</source>
        <extracomment>Retention picker entry for exactly one day.</extracomment>
        <translation>1 day</translation>
    </message>
    <message id="settings_days_format" numerus="yes">
        <source>%Ln days</source>
        <extracomment>Retention picker entry. %Ln: number of days.</extracomment>
        <translation>
            <numerusform>%Ln day</numerusform>
            <numerusform>%Ln days</numerusform>
        </translation>
    </message>
    <message id="settings_auto_copy">
        <source>Copy link when an upload finishes</source>
        <extracomment>Switch: copy the link when an upload completes.</extracomment>
        <translation>Copy link when an upload finishes</translation>
    </message>
    <message id="settings_email_receipt">
        <source>Email me a receipt</source>
        <extracomment>Switch: e-mail receipt of each upload.</extracomment>
        <translation>Email me a receipt</translation>
    </message>
    <message id="settings_upload_rate_cap">
        <source>Upload speed limit</source>
        <extracomment>Limit for the bandwidth uploads may use, shared by all of an upload's connections.</extracomment>
        <translation>Upload speed limit</translation>
    </message>
    <message id="settings_upload_rate_no_cap">
        <source>No limit</source>
        <extracomment>The upload speed limit choice that sets none.</extracomment>
        <translation>No limit</translation>
    </message>
    <message id="settings_keep_awake">
        <source>Keep the computer awake while uploading</source>
        <extracomment>Switch: the system does not go to sleep by itself while an upload runs.</extracomment>
        <translation>Keep the computer awake while uploading</translation>
    </message>
    <message id="settings_launch_at_login">
        <source>Start Corvex at login</source>
        <extracomment>Switch: launch at login.</extracomment>
        <translation>Start Corvex at login</translation>
    </message>
    <message id="settings_open_web">
        <source>Open Web Dashboard</source>
        <extracomment>Button that opens the web dashboard.</extracomment>
        <translation>Open Web Dashboard</translation>
    </message>
    <message id="settings_logout">
        <source>Sign Out</source>
        <extracomment>Sign-out button.</extracomment>
        <translation>Sign Out</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Corvex</source>
        <extracomment>Quit button.</extracomment>
        <translation>Quit Corvex</translation>
    </message>
    <message id="a11y_copy_link_of">
        <source>Copy link of %1</source>
        <extracomment>Accessible name of a row&#x27;s copy button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Copy link of %1</translation>
    </message>
    <message id="a11y_open_transfer">
        <source>Open %1 in browser</source>
        <extracomment>Accessible name of a row&#x27;s open button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Open %1 in browser</translation>
    </message>
    <message id="a11y_revoke_transfer">
        <source>Revoke link of %1</source>
        <extracomment>Accessible name of a row&#x27;s revoke button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Revoke link of %1</translation>
    </message>
    <message id="auth_email_label">
        <source>Email address</source>
        <extracomment>Accessible name of the e-mail field of the sign-in screen.</extracomment>
        <translation>Email address</translation>
    </message>
    <message id="show_qr_code">
        <source>Show QR code</source>
        <extracomment>Tooltip of a row&#x27;s QR code button.</extracomment>
        <translation>Show QR code</translation>
    </message>
    <message id="a11y_show_qr_code_of">
        <source>Show QR code of %1</source>
        <extracomment>Accessible name of a row&#x27;s QR code button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Show QR code of %1</translation>
    </message>
    <message id="qr_code_title">
        <source>QR Code</source>
        <extracomment>Title of the screen that shows a transfer&#x27;s link as a QR code.</extracomment>
        <translation>QR Code</translation>
    </message>
    <message id="qr_code_hint">
        <source>Scan it with a phone to open the link.</source>
        <extracomment>Under the QR code, above the link.</extracomment>
        <translation>Scan it with a phone to open the link.</translation>
    </message>
    <message id="a11y_qr_code_of">
        <source>QR code of the link of %1</source>
        <extracomment>Accessible name of the QR code image; %1 is the transfer&#x27;s title.</extracomment>
        <translation>QR code of the link of %1</translation>
    </message>
    <message id="a11y_link_of">
        <source>Link of %1</source>
        <extracomment>Accessible description of the link under the QR code; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Link of %1</translation>
    </message>
</context>
</TS>
