<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Info.plist</name>
    <message>
        <source>Mistlens needs to read your Pictures folder to open the photos you pick, and to write there to save the pictures you make.</source>
        <translation>Mistlens braucht Zugriff auf deinen Bilderordner, um die gewählten Fotos zu öffnen und deine Bilder dort zu speichern.</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Blurs the background of a photo.</source>
        <translation>Zeichnet den Hintergrund eines Fotos weich.</translation>
    </message>
    <message>
        <source>The main screen to show: %1 (default: the setting, else other).</source>
        <translation>Der Hauptbildschirm: %1 (Vorgabe: die Einstellung, sonst other).</translation>
    </message>
    <message>
        <source>Write a PNG of the window to FILE once start-up has settled and the home screen shows Start, then exit.</source>
        <translation>Schreibt ein PNG des Fensters nach FILE, sobald der Start abgeschlossen ist und der Startbildschirm „Starten“ zeigt, und beendet dann das Programm.</translation>
    </message>
    <message>
        <source>Open the auto-blur editor with PHOTO and run AutoBlur; with --screenshot, the screenshot waits for the result.</source>
        <translation>Öffnet den Editor der Auto-Unschärfe mit PHOTO und führt die Automatik aus; mit --screenshot wartet das Bildschirmfoto auf das Ergebnis.</translation>
    </message>
    <message>
        <source>As --auto-blur, then Done: the manual editor with the result.</source>
        <translation>Wie --auto-blur, dann Fertig: der manuelle Editor mit dem Ergebnis.</translation>
    </message>
    <message>
        <source>As --manual-blur, then Done again: the share screen.</source>
        <translation>Wie --manual-blur, dann noch einmal Fertig: der Bildschirm zum Teilen.</translation>
    </message>
    <message>
        <source>With --screenshot: the home screen with the side menu open.</source>
        <translation>Mit --screenshot: der Startbildschirm mit geöffnetem Seitenmenü.</translation>
    </message>
    <message>
        <source>A photo to open at once, as if picked.</source>
        <translation>Ein Foto, das sofort geöffnet wird, als wäre es ausgewählt.</translation>
    </message>
    <message>
        <source>The resizable window&apos;s size in points, WIDTHxHEIGHT (default: as last left, else 90 % of the screen&apos;s height).</source>
        <translation>Die Größe des veränderbaren Fensters in Punkten, BREITExHÖHE (Vorgabe: wie zuletzt verlassen, sonst 90 % der Bildschirmhöhe).</translation>
    </message>
    <message>
        <source>With --screenshot: the keyboard help (F1) over the screen.</source>
        <translation>Mit --screenshot: die Tastaturhilfe (F1) über dem Bildschirm.</translation>
    </message>
</context>
<context>
    <name>platform_qt::DesktopPhotoLibrary</name>
    <message>
        <source>Photos</source>
        <translation>Fotos</translation>
    </message>
    <message>
        <source>Images (%1)</source>
        <translation>Bilder (%1)</translation>
    </message>
</context>
<context>
    <name>platform_qt::MessageBoxRatingPresenter</name>
    <message>
        <source>Rate Mistlens</source>
        <translation>Mistlens bewerten</translation>
    </message>
    <message>
        <source>If you enjoy Mistlens, would you take a moment to rate it? Thanks for your support!</source>
        <translation>Gefällt dir Mistlens? Dann nimm dir kurz Zeit für eine Bewertung. Danke für deine Unterstützung!</translation>
    </message>
    <message>
        <source>Remind me later</source>
        <translation>Später erinnern</translation>
    </message>
    <message>
        <source>No, thanks</source>
        <translation>Nein, danke</translation>
    </message>
</context>
<context>
    <name>platform_qt::PromptStoreReview</name>
    <message>
        <source>Enjoying Mistlens?</source>
        <translation>Gefällt dir Mistlens?</translation>
    </message>
    <message>
        <source>Tell others what you think: a review helps a lot.</source>
        <translation>Sag anderen, was du denkst: Eine Rezension hilft sehr.</translation>
    </message>
    <message>
        <source>Write a Review</source>
        <translation>Rezension schreiben</translation>
    </message>
    <message>
        <source>Not Now</source>
        <translation>Nicht jetzt</translation>
    </message>
</context>
<context>
    <name>screens::AutoBlurViewController</name>
    <message>
        <source>Back (Esc)</source>
        <translation>Zurück (Esc)</translation>
    </message>
    <message>
        <source>AutoBlur</source>
        <translation>Automatik</translation>
    </message>
    <message>
        <source>Filters</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Blur Intensity</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Auto Blur</source>
        <translation>Auto-Unschärfe</translation>
    </message>
    <message>
        <source>Applying</source>
        <translation>Wird angewendet</translation>
    </message>
</context>
<context>
    <name>screens::PhotoIntake</name>
    <message>
        <source>&quot;%1&quot; cannot be opened: %2.</source>
        <translation>„%1“ lässt sich nicht öffnen: %2.</translation>
    </message>
    <message>
        <source>Image not found</source>
        <translation>Bild nicht gefunden</translation>
    </message>
</context>
<context>
    <name>screens::SecondViewController</name>
    <message>
        <source>Back (Esc)</source>
        <translation>Zurück (Esc)</translation>
    </message>
    <message>
        <source>Undo (Ctrl+Z)</source>
        <translation>Rückgängig (Strg+Z)</translation>
    </message>
    <message>
        <source>Redo (Ctrl+Shift+Z)</source>
        <translation>Wiederholen (Strg+Umschalt+Z)</translation>
    </message>
    <message>
        <source>Done (Ctrl+Enter)</source>
        <translation>Fertig (Strg+Eingabe)</translation>
    </message>
    <message>
        <source>Blur</source>
        <translation>Unschärfe</translation>
    </message>
    <message>
        <source>Unblur</source>
        <translation>Schärfe</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Blur (B)</source>
        <translation>Unschärfe (B)</translation>
    </message>
    <message>
        <source>Unblur (U)</source>
        <translation>Schärfe (U)</translation>
    </message>
    <message>
        <source>Reset (R)</source>
        <translation>Zurücksetzen (R)</translation>
    </message>
    <message>
        <source>Blur Intensity</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Brush</source>
        <translation>Pinsel</translation>
    </message>
    <message>
        <source>Manual Blur</source>
        <translation>Manuell</translation>
    </message>
</context>
<context>
    <name>screens::ShareViewController</name>
    <message>
        <source>Back (Esc)</source>
        <translation>Zurück (Esc)</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Startbildschirm</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Share</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>Save to Pictures (Ctrl+S)</source>
        <translation>In „Bilder“ speichern (Strg+S)</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Copy Picture</source>
        <translation>Bild kopieren</translation>
    </message>
    <message>
        <source>Open in Image Viewer</source>
        <translation>Im Bildbetrachter öffnen</translation>
    </message>
    <message>
        <source>Show in File Manager</source>
        <translation>Im Dateimanager zeigen</translation>
    </message>
    <message>
        <source>Send by E-mail…</source>
        <translation>Per E-Mail senden …</translation>
    </message>
    <message>
        <source>Save a Copy As…</source>
        <translation>Kopie speichern unter …</translation>
    </message>
    <message>
        <source>The photo could not be prepared for sharing.</source>
        <translation>Das Foto konnte nicht zum Teilen vorbereitet werden.</translation>
    </message>
    <message>
        <source>Save a Copy As</source>
        <translation>Kopie speichern unter</translation>
    </message>
    <message>
        <source>JPEG pictures (*.jpg *.jpeg)</source>
        <translation>JPEG-Bilder (*.jpg *.jpeg)</translation>
    </message>
    <message>
        <source>Saving</source>
        <translation>Wird gespeichert</translation>
    </message>
    <message>
        <source>Blur Image Saved</source>
        <translation>Bild gespeichert</translation>
    </message>
    <message>
        <source>Saved To Photo Album</source>
        <translation>Im Fotoalbum gespeichert</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>Blur Image Saving Failed</source>
        <translation>Das Bild konnte nicht gespeichert werden</translation>
    </message>
</context>
<context>
    <name>screens::ViewController</name>
    <message>
        <source>Menu</source>
        <translation>Menü</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Open a photo (Ctrl+O)</source>
        <translation>Foto öffnen (Strg+O)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Change Settings</source>
        <translation>Einstellungen ändern</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Loading...</source>
        <translation>Wird geladen …</translation>
    </message>
    <message>
        <source>Error!</source>
        <translation>Fehler!</translation>
    </message>
    <message>
        <source>To give permissions tap on &apos;Change Settings&apos; button</source>
        <translation>Um den Zugriff zu erlauben, tippe auf „Einstellungen ändern“.</translation>
    </message>
</context>
<context>
    <name>shell::AppDelegate</name>
    <message>
        <source>Applying a blur to a photo</source>
        <translation>Ein Foto wird weichgezeichnet</translation>
    </message>
</context>
<context>
    <name>shell::DEMOMenuViewController</name>
    <message>
        <source>Write Review</source>
        <translation>Rezension schreiben</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>Privacy policy</source>
        <translation>Datenschutz</translation>
    </message>
    <message>
        <source>Terms of use</source>
        <translation>Nutzungsbedingungen</translation>
    </message>
</context>
<context>
    <name>shell::SettingsDialog</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Save at full resolution</source>
        <translation>In voller Auflösung speichern</translation>
    </message>
    <message>
        <source>Save and Share write the photo at the size it was taken; off, at the size the editor shows.</source>
        <translation>Speichern und Teilen schreiben das Foto in seiner Aufnahmegröße; ausgeschaltet in der Größe, die der Editor zeigt.</translation>
    </message>
    <message>
        <source>Clean edges: keep the subject&apos;s colours out of the blurred background</source>
        <translation>Saubere Kanten: die Farben des Motivs aus dem weichgezeichneten Hintergrund heraushalten</translation>
    </message>
    <message>
        <source>The background is blurred from its own pixels and the subject&apos;s outline follows the photo, so no glow of the subject spreads around it; off, the whole photo is blurred behind the subject.</source>
        <translation>Der Hintergrund wird aus seinen eigenen Pixeln weichgezeichnet und der Umriss des Motivs folgt dem Foto, sodass kein Schein des Motivs um es herum entsteht; ausgeschaltet wird das ganze Foto hinter dem Motiv weichgezeichnet.</translation>
    </message>
</context>
<context>
    <name>shell::ShortcutHelp</name>
    <message>
        <source>Ctrl+O</source>
        <translation>Strg+O</translation>
    </message>
    <message>
        <source>home screen</source>
        <translation>Startbildschirm</translation>
    </message>
    <message>
        <source>open a photo</source>
        <translation>Foto öffnen</translation>
    </message>
    <message>
        <source>Drop a file</source>
        <translation>Datei ablegen</translation>
    </message>
    <message>
        <source>any screen</source>
        <translation>überall</translation>
    </message>
    <message>
        <source>open that photo in the editor</source>
        <translation>im Editor öffnen</translation>
    </message>
    <message>
        <source>Escape</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>back</source>
        <translation>zurück</translation>
    </message>
    <message>
        <source>Space (hold)</source>
        <translation>Leertaste halten</translation>
    </message>
    <message>
        <source>manual editor</source>
        <translation>manuell</translation>
    </message>
    <message>
        <source>compare with the original</source>
        <translation>Original zeigen</translation>
    </message>
    <message>
        <source>Ctrl+Z</source>
        <translation>Strg+Z</translation>
    </message>
    <message>
        <source>undo</source>
        <translation>rückgängig</translation>
    </message>
    <message>
        <source>Ctrl+Shift+Z, Ctrl+Y</source>
        <translation>Strg+Umschalt+Z, Strg+Y</translation>
    </message>
    <message>
        <source>redo</source>
        <translation>wiederholen</translation>
    </message>
    <message>
        <source>B, U, R</source>
        <translation>B, U, R</translation>
    </message>
    <message>
        <source>Blur, Unblur, Reset</source>
        <translation>Unschärfe, Schärfe, Zurücksetzen</translation>
    </message>
    <message>
        <source>[ and ]</source>
        <translation>[ und ]</translation>
    </message>
    <message>
        <source>smaller, larger brush</source>
        <translation>Pinselgröße</translation>
    </message>
    <message>
        <source>Ctrl+Enter</source>
        <translation>Strg+Eingabe</translation>
    </message>
    <message>
        <source>done</source>
        <translation>fertig</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Strg+S</translation>
    </message>
    <message>
        <source>share screen</source>
        <translation>Teilen</translation>
    </message>
    <message>
        <source>save</source>
        <translation>speichern</translation>
    </message>
    <message>
        <source>Ctrl+,</source>
        <translation>Strg+,</translation>
    </message>
    <message>
        <source>settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>F1</source>
        <translation>F1</translation>
    </message>
    <message>
        <source>this help</source>
        <translation>diese Hilfe</translation>
    </message>
    <message>
        <source>Ctrl+Q</source>
        <translation>Strg+Q</translation>
    </message>
    <message>
        <source>quit</source>
        <translation>beenden</translation>
    </message>
    <message>
        <source>Keyboard</source>
        <translation>Tastatur</translation>
    </message>
    <message>
        <source>both editors</source>
        <translation>beide Editoren</translation>
    </message>
    <message>
        <source>auto-blur editor</source>
        <translation>automatisch</translation>
    </message>
    <message>
        <source>pick the subject there</source>
        <translation>Motiv dort wählen</translation>
    </message>
    <message>
        <source>Double-click, long press</source>
        <translation>Doppelklick, langes Drücken</translation>
    </message>
</context>
</TS>
