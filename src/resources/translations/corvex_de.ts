<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name></name>
    <message id="menu_open_popover">
        <source>Open Corvex</source>
        <extracomment>Tray menu: first item, shows the popup window.</extracomment>
        <translation>Corvex öffnen</translation>
    </message>
    <message id="menu_upload_files">
        <source>Upload Files…</source>
        <extracomment>Tray menu: opens the file chooser (several files).</extracomment>
        <translation>Dateien hochladen…</translation>
    </message>
    <message id="menu_upload_folder">
        <source>Upload Folder…</source>
        <extracomment>Tray menu and header: opens the folder chooser.</extracomment>
        <translation>Ordner hochladen…</translation>
    </message>
    <message id="menu_open_web">
        <source>Open Website</source>
        <extracomment>Tray menu: opens the service's home page.</extracomment>
        <translation>Website öffnen</translation>
    </message>
    <message id="menu_quit">
        <source>Quit Corvex</source>
        <extracomment>Tray menu: quits the application.</extracomment>
        <translation>Corvex beenden</translation>
    </message>
    <message id="upload_files">
        <source>Upload Files</source>
        <extracomment>Title of the file chooser and of the header's upload button.</extracomment>
        <translation>Dateien hochladen</translation>
    </message>
    <message id="file_singular">
        <source>1 file</source>
        <extracomment>File count of a transfer with exactly one file.</extracomment>
        <translation>1 Datei</translation>
    </message>
    <message id="file_plural" numerus="yes">
        <source>%Ln files</source>
        <extracomment>File count of a transfer. %Ln: number of files.</extracomment>
        <translation>
            <numerusform>%Ln Datei</numerusform>
            <numerusform>%Ln Dateien</numerusform>
        </translation>
    </message>
    <message id="error_empty_file">
        <source>“%1” is empty and can’t be uploaded.</source>
        <extracomment>Preparation error. %1: name of the empty file or folder.</extracomment>
        <translation>„%1“ ist leer und kann nicht hochgeladen werden.</translation>
    </message>
    <message id="error_generic">
        <source>Something went wrong: %1</source>
        <extracomment>Error wrapper. %1: the system's description of what failed.</extracomment>
        <translation>Etwas ist schiefgelaufen: %1</translation>
    </message>
    <message id="notif_upload_done_title">
        <source>Upload complete</source>
        <extracomment>Title of the notification when an upload completes.</extracomment>
        <translation>Upload abgeschlossen</translation>
    </message>
    <message id="notif_upload_done_body">
        <source>“%1” is ready to share.</source>
        <extracomment>Body of that notification. %1: title of the new transfer.</extracomment>
        <translation>„%1“ ist bereit zum Teilen.</translation>
    </message>
    <message id="notif_upload_failed_title">
        <source>Upload failed</source>
        <extracomment>Title of the notification when an upload fails; its body is the failure's description.</extracomment>
        <translation>Hochladen fehlgeschlagen</translation>
    </message>
    <message id="notif_action_open">
        <source>Open</source>
        <extracomment>Button of the upload-complete notification: opens the transfer's page in the browser.</extracomment>
        <translation>Öffnen</translation>
    </message>
    <message id="notif_action_retry">
        <source>Try again</source>
        <extracomment>Button of the upload-failed notification: starts the failed upload again.</extracomment>
        <translation>Erneut versuchen</translation>
    </message>
    <message id="auth_required_for_drop">
        <source>Sign in to upload your files. They’ll upload as soon as you’re signed in.</source>
        <extracomment>Banner when files are dropped while signed out; they upload after sign-in.</extracomment>
        <translation>Melde dich an, um deine Dateien hochzuladen. Sie werden direkt nach der Anmeldung hochgeladen.</translation>
    </message>
    <message id="upload_busy_for_drop">
        <source>Another upload is in progress. Upload these files again when it’s done.</source>
        <extracomment>Banner when files are handed in while another upload runs; they are not taken.</extracomment>
        <translation>Es läuft bereits ein anderer Upload. Lade diese Dateien erneut hoch, wenn er fertig ist.</translation>
    </message>
    <message id="error_file_too_large">
        <source>These files are too large (%1). Your plan allows up to %2 per upload.</source>
        <extracomment>Upload above the plan's limit. %1: total size of the items; %2: the limit (both like "1.2 GB").</extracomment>
        <translation>Die Dateien sind zu groß (%1). Dein Tarif erlaubt bis zu %2 pro Upload.</translation>
    </message>
    <message id="error_no_readable_files">
        <source>None of the dropped items could be read.</source>
        <extracomment>Passed to error_generic when no dropped item could be read.</extracomment>
        <translation>Keines der abgelegten Objekte konnte gelesen werden.</translation>
    </message>
    <message id="settings_title">
        <source>Settings</source>
        <extracomment>Tooltip of the settings button and title of the settings screen.</extracomment>
        <translation>Einstellungen</translation>
    </message>
    <message id="view_all_transfers">
        <source>View all transfers</source>
        <extracomment>Footer link to the web dashboard.</extracomment>
        <translation>Alle Transfers anzeigen</translation>
    </message>
    <message id="drop_here_title">
        <source>Drop to upload</source>
        <extracomment>First line of the drop overlay.</extracomment>
        <translation>Zum Hochladen ablegen</translation>
    </message>
    <message id="drop_here_subtitle">
        <source>Folders are zipped automatically</source>
        <extracomment>Second line of the drop overlay.</extracomment>
        <translation>Ordner werden automatisch gezippt</translation>
    </message>
    <message id="preparing_upload">
        <source>Preparing…</source>
        <extracomment>Status while the dropped items are prepared (folders zipped).</extracomment>
        <translation>Wird vorbereitet…</translation>
    </message>
    <message id="uploading_file">
        <source>Uploading…</source>
        <extracomment>Status while file data is sent.</extracomment>
        <translation>Wird hochgeladen…</translation>
    </message>
    <message id="waiting_for_network">
        <source>Waiting for the network…</source>
        <extracomment>Status while the service cannot be reached; the upload goes on by itself once it can.</extracomment>
        <translation>Warten auf das Netzwerk…</translation>
    </message>
    <message id="assembling_file">
        <source>Processing file…</source>
        <extracomment>Status while the service joins the parts of a file.</extracomment>
        <translation>Datei wird verarbeitet…</translation>
    </message>
    <message id="finalizing_transfer">
        <source>Creating link…</source>
        <extracomment>Status while the transfer (share link) is created.</extracomment>
        <translation>Link wird erstellt…</translation>
    </message>
    <message id="cancel">
        <source>Cancel upload</source>
        <extracomment>Tooltip of the button that cancels the upload.</extracomment>
        <translation>Upload abbrechen</translation>
    </message>
    <message id="pause">
        <source>Pause upload</source>
        <extracomment>Tooltip and accessible name of the button that pauses the upload under way.</extracomment>
        <translation>Upload pausieren</translation>
    </message>
    <message id="resume">
        <source>Resume</source>
        <extracomment>Button that continues a paused upload.</extracomment>
        <translation>Fortsetzen</translation>
    </message>
    <message id="upload_paused">
        <source>Paused</source>
        <extracomment>Status of an upload that the user paused.</extracomment>
        <translation>Pausiert</translation>
    </message>
    <message id="retry">
        <source>Try Again</source>
        <extracomment>Button that starts a failed upload again.</extracomment>
        <translation>Erneut versuchen</translation>
    </message>
    <message id="dismiss">
        <source>Dismiss</source>
        <extracomment>Tooltip and accessible name of the buttons that close the error banner and a failed upload's message.</extracomment>
        <translation>Schließen</translation>
    </message>
    <message id="recent_uploads_header">
        <source>Recent uploads</source>
        <extracomment>Header of the recent transfers list.</extracomment>
        <translation>Letzte Uploads</translation>
    </message>
    <message id="empty_state_title">
        <source>No uploads yet</source>
        <extracomment>First line of the empty list.</extracomment>
        <translation>Noch keine Uploads</translation>
    </message>
    <message id="empty_state_subtitle">
        <source>Drop files here to share them with a link.</source>
        <extracomment>Second line of the empty list.</extracomment>
        <translation>Lege Dateien hier ab, um sie per Link zu teilen.</translation>
    </message>
    <message id="copy_link">
        <source>Copy link</source>
        <extracomment>Tooltip of a row's copy button.</extracomment>
        <translation>Link kopieren</translation>
    </message>
    <message id="copied_badge">
        <source>Copied!</source>
        <extracomment>Tooltip of the check mark shown after a link was copied.</extracomment>
        <translation>Kopiert!</translation>
    </message>
    <message id="expired_badge">
        <source>Expired</source>
        <extracomment>Badge of an expired transfer.</extracomment>
        <translation>Abgelaufen</translation>
    </message>
    <message id="confirm_revoke">
        <source>Revoke</source>
        <extracomment>Button that confirms revoking a transfer.</extracomment>
        <translation>Widerrufen</translation>
    </message>
    <message id="open_in_browser">
        <source>Open in browser</source>
        <extracomment>Tooltip of a row's open button.</extracomment>
        <translation>Im Browser öffnen</translation>
    </message>
    <message id="revoke_transfer">
        <source>Revoke link</source>
        <extracomment>Tooltip of a row's revoke button.</extracomment>
        <translation>Link widerrufen</translation>
    </message>
    <message id="cancel_revoke">
        <source>Cancel</source>
        <extracomment>Tooltip and accessible name of the button that closes a row's revoke confirmation.</extracomment>
        <translation>Abbrechen</translation>
    </message>
    <message id="auth_title">
        <source>Sign in</source>
        <extracomment>Sign-in heading, e-mail step.</extracomment>
        <translation>Anmelden</translation>
    </message>
    <message id="auth_code_title">
        <source>Check your email</source>
        <extracomment>Sign-in heading, code step.</extracomment>
        <translation>Prüfe deine E-Mails</translation>
    </message>
    <message id="auth_subtitle">
        <source>Enter your email address and we’ll send you a sign-in code.</source>
        <extracomment>Explanation in the e-mail step.</extracomment>
        <translation>Gib deine E-Mail-Adresse ein, und wir senden dir einen Anmeldecode.</translation>
    </message>
    <message id="auth_code_subtitle">
        <source>We sent a code to %1. Enter it below.</source>
        <extracomment>Explanation in the code step. %1: the e-mail address the code was sent to.</extracomment>
        <translation>Wir haben einen Code an %1 gesendet. Gib ihn unten ein.</translation>
    </message>
    <message id="auth_email_placeholder">
        <source>you@example.com</source>
        <extracomment>Placeholder of the e-mail field.</extracomment>
        <translation>du@beispiel.de</translation>
    </message>
    <message id="auth_code_placeholder">
        <source>Sign-in code</source>
        <extracomment>Placeholder of the code field.</extracomment>
        <translation>Anmeldecode</translation>
    </message>
    <message id="auth_pending_files_note" numerus="yes">
        <source>%Ln files will upload after you sign in.</source>
        <extracomment>Note while dropped files wait for sign-in. %Ln: number of files.</extracomment>
        <translation>
            <numerusform>%Ln Datei wird nach der Anmeldung hochgeladen.</numerusform>
            <numerusform>%Ln Dateien werden nach der Anmeldung hochgeladen.</numerusform>
        </translation>
    </message>
    <message id="auth_send_code">
        <source>Send Code</source>
        <extracomment>Button of the e-mail step.</extracomment>
        <translation>Code senden</translation>
    </message>
    <message id="auth_sending">
        <source>Sending…</source>
        <extracomment>That button while the request runs.</extracomment>
        <translation>Wird gesendet…</translation>
    </message>
    <message id="auth_verify">
        <source>Verify</source>
        <extracomment>Button of the code step.</extracomment>
        <translation>Bestätigen</translation>
    </message>
    <message id="auth_verifying">
        <source>Verifying…</source>
        <extracomment>That button while the request runs.</extracomment>
        <translation>Wird geprüft…</translation>
    </message>
    <message id="auth_change_email">
        <source>Use a different email</source>
        <extracomment>Link back to the e-mail step.</extracomment>
        <translation>Andere E-Mail-Adresse verwenden</translation>
    </message>
    <message id="auth_resend_code">
        <source>Resend code</source>
        <extracomment>Link that sends a new code.</extracomment>
        <translation>Code erneut senden</translation>
    </message>
    <message id="back">
        <source>Back</source>
        <extracomment>Back button of the settings screen.</extracomment>
        <translation>Zurück</translation>
    </message>
    <message id="settings_plan_free">
        <source>Free</source>
        <extracomment>Plan badge of a free account.</extracomment>
        <translation>Kostenlos</translation>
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
            <numerusform>%Ln Punkt</numerusform>
            <numerusform>%Ln Punkte</numerusform>
        </translation>
    </message>
    <message id="settings_retention">
        <source>Keep files for</source>
        <extracomment>Label of the retention picker.</extracomment>
        <translation>Dateien aufbewahren für</translation>
    </message>
    <message id="settings_day_singular">
        <source>1 day</source>
        <extracomment>Retention picker entry for exactly one day.</extracomment>
        <translation>1 Tag</translation>
    </message>
    <message id="settings_days_format" numerus="yes">
        <source>%Ln days</source>
        <extracomment>Retention picker entry. %Ln: number of days.</extracomment>
        <translation>
            <numerusform>%Ln Tag</numerusform>
            <numerusform>%Ln Tage</numerusform>
        </translation>
    </message>
    <message id="settings_auto_copy">
        <source>Copy link when an upload finishes</source>
        <extracomment>Switch: copy the link when an upload completes.</extracomment>
        <translation>Link nach dem Upload kopieren</translation>
    </message>
    <message id="settings_email_receipt">
        <source>Email me a receipt</source>
        <extracomment>Switch: e-mail receipt of each upload.</extracomment>
        <translation>Bestätigung per E-Mail senden</translation>
    </message>
    <message id="settings_upload_rate_cap">
        <source>Upload speed limit</source>
        <extracomment>Limit for the bandwidth uploads may use, shared by all of an upload's connections.</extracomment>
        <translation>Upload-Tempolimit</translation>
    </message>
    <message id="settings_upload_rate_no_cap">
        <source>No limit</source>
        <extracomment>The upload speed limit choice that sets none.</extracomment>
        <translation>Unbegrenzt</translation>
    </message>
    <message id="settings_keep_awake">
        <source>Keep the computer awake while uploading</source>
        <extracomment>Switch: the system does not go to sleep by itself while an upload runs.</extracomment>
        <translation>Computer beim Hochladen wach halten</translation>
    </message>
    <message id="settings_launch_at_login">
        <source>Start Corvex at login</source>
        <extracomment>Switch: launch at login.</extracomment>
        <translation>Corvex bei der Anmeldung starten</translation>
    </message>
    <message id="settings_open_web">
        <source>Open Web Dashboard</source>
        <extracomment>Button that opens the web dashboard.</extracomment>
        <translation>Web-Dashboard öffnen</translation>
    </message>
    <message id="settings_logout">
        <source>Sign Out</source>
        <extracomment>Sign-out button.</extracomment>
        <translation>Abmelden</translation>
    </message>
    <message id="settings_quit">
        <source>Quit Corvex</source>
        <extracomment>Quit button.</extracomment>
        <translation>Corvex beenden</translation>
    </message>
    <message id="a11y_copy_link_of">
        <source>Copy link of %1</source>
        <extracomment>Accessible name of a row&#x27;s copy button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Link von %1 kopieren</translation>
    </message>
    <message id="a11y_open_transfer">
        <source>Open %1 in browser</source>
        <extracomment>Accessible name of a row&#x27;s open button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>%1 im Browser öffnen</translation>
    </message>
    <message id="a11y_revoke_transfer">
        <source>Revoke link of %1</source>
        <extracomment>Accessible name of a row&#x27;s revoke button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Link von %1 widerrufen</translation>
    </message>
    <message id="auth_email_label">
        <source>Email address</source>
        <extracomment>Accessible name of the e-mail field of the sign-in screen.</extracomment>
        <translation>E-Mail-Adresse</translation>
    </message>
    <message id="show_qr_code">
        <source>Show QR code</source>
        <extracomment>Tooltip of a row&#x27;s QR code button.</extracomment>
        <translation>QR-Code anzeigen</translation>
    </message>
    <message id="a11y_show_qr_code_of">
        <source>Show QR code of %1</source>
        <extracomment>Accessible name of a row&#x27;s QR code button; %1 is the transfer&#x27;s title.</extracomment>
        <translation>QR-Code von %1 anzeigen</translation>
    </message>
    <message id="qr_code_title">
        <source>QR Code</source>
        <extracomment>Title of the screen that shows a transfer&#x27;s link as a QR code.</extracomment>
        <translation>QR-Code</translation>
    </message>
    <message id="qr_code_hint">
        <source>Scan it with a phone to open the link.</source>
        <extracomment>Under the QR code, above the link.</extracomment>
        <translation>Mit dem Handy scannen, um den Link zu öffnen.</translation>
    </message>
    <message id="a11y_qr_code_of">
        <source>QR code of the link of %1</source>
        <extracomment>Accessible name of the QR code image; %1 is the transfer&#x27;s title.</extracomment>
        <translation>QR-Code des Links von %1</translation>
    </message>
    <message id="a11y_link_of">
        <source>Link of %1</source>
        <extracomment>Accessible description of the link under the QR code; %1 is the transfer&#x27;s title.</extracomment>
        <translation>Link von %1</translation>
    </message>
</context>
</TS>
