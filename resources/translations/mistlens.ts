<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>Info.plist</name>
    <message>
        <source>Mistlens needs to read your Pictures folder to open the photos you pick, and to write there to save the pictures you make.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Blurs the background of a photo.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The main screen to show: %1 (default: the setting, else other).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write a PNG of the window to FILE once start-up has settled and the home screen shows Start, then exit.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open the auto-blur editor with PHOTO and run AutoBlur; with --screenshot, the screenshot waits for the result.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As --auto-blur, then Done: the manual editor with the result.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>As --manual-blur, then Done again: the share screen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --screenshot: the home screen with the side menu open.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A photo to open at once, as if picked.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The resizable window&apos;s size in points, WIDTHxHEIGHT (default: as last left, else 90 % of the screen&apos;s height).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>With --screenshot: the keyboard help (F1) over the screen.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>platform_qt::DesktopPhotoLibrary</name>
    <message>
        <source>Photos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Images (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>platform_qt::MessageBoxRatingPresenter</name>
    <message>
        <source>Rate Mistlens</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If you enjoy Mistlens, would you take a moment to rate it? Thanks for your support!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remind me later</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No, thanks</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>platform_qt::PromptStoreReview</name>
    <message>
        <source>Enjoying Mistlens?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tell others what you think: a review helps a lot.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write a Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>screens::AutoBlurViewController</name>
    <message>
        <source>Back (Esc)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AutoBlur</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Filters</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur Intensity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Auto Blur</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Applying</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>screens::PhotoIntake</name>
    <message>
        <source>&quot;%1&quot; cannot be opened: %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image not found</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>screens::SecondViewController</name>
    <message>
        <source>Back (Esc)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Undo (Ctrl+Z)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Redo (Ctrl+Shift+Z)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done (Ctrl+Enter)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unblur</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur (B)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unblur (U)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset (R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur Intensity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Brush</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Manual Blur</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>screens::ShareViewController</name>
    <message>
        <source>Back (Esc)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Home</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Share</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save to Pictures (Ctrl+S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in Image Viewer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send by E-mail…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save a Copy As…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The photo could not be prepared for sharing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save a Copy As</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>JPEG pictures (*.jpg *.jpeg)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saving</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur Image Saved</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Saved To Photo Album</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur Image Saving Failed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>screens::ViewController</name>
    <message>
        <source>Menu</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open a photo (Ctrl+O)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Change Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To give permissions tap on &apos;Change Settings&apos; button</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>shell::AppDelegate</name>
    <message>
        <source>Applying a blur to a photo</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>shell::DEMOMenuViewController</name>
    <message>
        <source>Write Review</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy policy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Terms of use</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>shell::SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save at full resolution</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save and Share write the photo at the size it was taken; off, at the size the editor shows.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clean edges: keep the subject&apos;s colours out of the blurred background</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The background is blurred from its own pixels and the subject&apos;s outline follows the photo, so no glow of the subject spreads around it; off, the whole photo is blurred behind the subject.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>shell::ShortcutHelp</name>
    <message>
        <source>Ctrl+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>home screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>open a photo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drop a file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>any screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>open that photo in the editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Escape</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>back</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Space (hold)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>manual editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>compare with the original</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>undo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+Shift+Z, Ctrl+Y</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>redo</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>B, U, R</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blur, Unblur, Reset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[ and ]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>smaller, larger brush</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+Enter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>share screen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>F1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>this help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keyboard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>both editors</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>auto-blur editor</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>pick the subject there</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Double-click, long press</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
