<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_GB">
<context>
    <name>MainWindow</name>
    <message>
        <source> Default* (1500px, Q=60, Suffix=&lt;size&gt;)</source>
        <translation> Standard* (1500px, Q=60, Suffix=&lt;size&gt;)</translation>
    </message>
    <message>
        <source> Folder of the original</source>
        <translation> Im Ordner des Originalbildes</translation>
    </message>
    <message>
        <source> Into a subfolder: &quot;Tavrik&quot;</source>
        <translation> Im Unterordner &quot;Tavrik&quot;</translation>
    </message>
    <message>
        <source>%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;i&gt;*You can send 20 pictures in one E-Mail
without hesitation when you resize them
with the default settings.&lt;/i&gt;</source>
        <translation>&lt;i&gt;*Nach dem Skalieren mit den Standard-
Einstellungen kannst du problemlos 20
Bilder in einer E-Mail verschicken.&lt;/i&gt;</translation>
    </message>
    <message>
        <source>Application language changed</source>
        <translation>Anwendungssprache geändert</translation>
    </message>
    <message>
        <source>Automatically open the folder in which the resized images were saved when done.</source>
        <translation>Öffnet den Ordner in den die skalierten Bilder gespeichert wurden nach dem Speichervorgang automatisch.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Canceled</source>
        <translation>Abgebrochen</translation>
    </message>
    <message>
        <source>Continue working</source>
        <translation>Weiterarbeiten</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>JPEG Quality:</source>
        <translation>JPG Qualität:</translation>
    </message>
    <message>
        <source>Open folder</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Open folder after resize</source>
        <translation>Ordner automatisch öffnen</translation>
    </message>
    <message>
        <source>Open the settings dialog</source>
        <translation>Einstellungsdialog öffnen</translation>
    </message>
    <message>
        <source>Opens the folder in which the resized images where saved.</source>
        <translation>Öffnet den Ordner in dem die Skalierten Bilder gespeichert wurden.</translation>
    </message>
    <message>
        <source>Please wait...</source>
        <translation>Bitte Warten...</translation>
    </message>
    <message>
        <source>Quit now</source>
        <translation>Jetzt Beenden</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Select directory</source>
        <translation>Ordner Wählen</translation>
    </message>
    <message>
        <source>Sets a custom output size.
In percentage mode the image will be scaled to the requested percentage.
When in pixel mode the image will be fitted into the given size while preserving the aspect ratio.</source>
        <translation>Bei einer prozentualen Angabe werden die Bilder entsprechend skaliert.
Bei der Angabe von Pixelwerten, werden die Bilder ohne das Seitenverhältnis zu verändern größtmöglich eingepasst.</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Show documentation, shortcuts and usage information</source>
        <translation>Informationen zur Benutzung des Programms anzeigen</translation>
    </message>
    <message>
        <source>Show information about the application</source>
        <translation>Informationen über die Anwendung anzeigen</translation>
    </message>
    <message>
        <source>Suffix:</source>
        <translation>Suffix:</translation>
    </message>
    <message>
        <source>The application language has been changed.
The application needs to be restarted to use the new language.</source>
        <translation>Die Sprache der Benutzeroberfläche wurde geändert.
Die Anwendung muss neugestartet werden um die neue Sprache zu verwenden.</translation>
    </message>
    <message>
        <source>The suffix entered here will be added to the name of the scaled images.
You can find further information on the suffix options on the help page.</source>
        <translation>Im Hilfefenster finden sich verschiedene Optionen zum Suffix, welcher dem Dateinamen der skalierten Bilder hinzugefügt wird.</translation>
    </message>
    <message>
        <source>px</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>dialog_settings</name>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
</context>
</TS>
