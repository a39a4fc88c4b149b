<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
    <context>
        <name>KalvexMainWindow</name>
        <message>
            <source>Kalvex</source>
            <translation>Kalvex</translation>
        </message>
        <message>
            <source>New</source>
            <translation>Neu</translation>
        </message>
        <message>
            <source>...</source>
            <translation>...</translation>
        </message>
        <message>
            <source>Load Project</source>
            <translation>Projekt laden</translation>
        </message>
        <message>
            <source>Save Project As</source>
            <translation>Projekt speichern unter</translation>
        </message>
        <message>
            <source>Save Project</source>
            <translation>Projekt speichern</translation>
        </message>
        <message>
            <source>Toggle Selection Mode (Rectangle/Circle)</source>
            <translation>Auswahlmodus umschalten (Rechteck/Kreis)</translation>
        </message>
        <message>
            <source>Undo</source>
            <translation>Rückgängig</translation>
        </message>
        <message>
            <source>Redo</source>
            <translation>Wiederholen</translation>
        </message>
        <message>
            <source>Help</source>
            <translation>Hilfe</translation>
        </message>
        <message>
            <source>1. Sequence</source>
            <translation>1. Sequenz</translation>
        </message>
        <message>
            <source>Load Sequence</source>
            <translation>Sequenz laden</translation>
        </message>
        <message>
            <source>Load a new image sequence</source>
            <translation>Eine neue Bildsequenz laden</translation>
        </message>
        <message>
            <source>Properties</source>
            <translation>Eigenschaften</translation>
        </message>
        <message>
            <source>Aspect Ratio</source>
            <translation>Seitenverhältnis</translation>
        </message>
        <message>
            <source>Change the sequence aspect ratio</source>
            <translation>Seitenverhältnis der Sequenz ändern</translation>
        </message>
        <message>
            <source>Resolution</source>
            <translation>Auflösung</translation>
        </message>
        <message>
            <source>x</source>
            <translation>x</translation>
        </message>
        <message>
            <source>Framerate</source>
            <translation>Bildrate</translation>
        </message>
        <message>
            <source>Change the sequence framerate</source>
            <translation>Bildrate der Sequenz ändern</translation>
        </message>
        <message>
            <source> fps</source>
            <translation> fps</translation>
        </message>
        <message>
            <source>Interlacing</source>
            <translation>Zeilensprung</translation>
        </message>
        <message>
            <source>Change the sequence interlacing mode</source>
            <translation>Zeilensprungverfahren der Sequenz ändern</translation>
        </message>
        <message>
            <source>Format</source>
            <translation>Format</translation>
        </message>
        <message>
            <source>Displays the sequence format if known</source>
            <translation>Zeigt das Format der Sequenz, falls bekannt</translation>
        </message>
        <message>
            <source>Camera</source>
            <translation>Kamera</translation>
        </message>
        <message>
            <source>Show Tool</source>
            <translation>Werkzeug zeigen</translation>
        </message>
        <message>
            <source>Value:</source>
            <translation>Wert:</translation>
        </message>
        <message>
            <source> mm</source>
            <translation> mm</translation>
        </message>
        <message>
            <source>2. Lense Distortion</source>
            <translation>2. Linsenverzeichnung</translation>
        </message>
        <message>
            <source>Reference Line Tool</source>
            <translation>Referenzlinien-Werkzeug</translation>
        </message>
        <message>
            <source>Add Line</source>
            <translation>Linie hinzufügen</translation>
        </message>
        <message>
            <source>Add a new reference line</source>
            <translation>Eine neue Referenzlinie hinzufügen</translation>
        </message>
        <message>
            <source>Delete All Lines</source>
            <translation>Alle Linien löschen</translation>
        </message>
        <message>
            <source>Delete all reference lines</source>
            <translation>Alle Referenzlinien löschen</translation>
        </message>
        <message>
            <source>Distortion Adjustment</source>
            <translation>Verzeichnung einstellen</translation>
        </message>
        <message>
            <source>-</source>
            <translation>-</translation>
        </message>
        <message>
            <source>Adjust distortion value by dragging slider to either side</source>
            <translation>Verzeichnung durch Ziehen des Schiebereglers nach einer Seite einstellen</translation>
        </message>
        <message>
            <source>+</source>
            <translation>+</translation>
        </message>
        <message>
            <source>Current Value</source>
            <translation>Aktueller Wert</translation>
        </message>
        <message>
            <source>Displays the current distortion value</source>
            <translation>Zeigt den aktuellen Verzeichnungswert</translation>
        </message>
        <message>
            <source>Reset to default values</source>
            <translation>Auf Standardwerte zurücksetzen</translation>
        </message>
        <message>
            <source>3. Mask Edit</source>
            <translation>3. Masken bearbeiten</translation>
        </message>
        <message>
            <source>Mask Tool</source>
            <translation>Masken-Werkzeug</translation>
        </message>
        <message>
            <source>New Mask</source>
            <translation>Neue Maske</translation>
        </message>
        <message>
            <source>Create a new polygon mask</source>
            <translation>Eine neue Polygonmaske anlegen</translation>
        </message>
        <message>
            <source>Mask Properties</source>
            <translation>Maskeneigenschaften</translation>
        </message>
        <message>
            <source>Color</source>
            <translation>Farbe</translation>
        </message>
        <message>
            <source>Change color of currently selected polygon mask</source>
            <translation>Farbe der gewählten Polygonmaske ändern</translation>
        </message>
        <message>
            <source>Name</source>
            <translation>Name</translation>
        </message>
        <message>
            <source>Change name of currently selected polygon mask</source>
            <translation>Namen der gewählten Polygonmaske ändern</translation>
        </message>
        <message>
            <source>Transparency</source>
            <translation>Transparenz</translation>
        </message>
        <message>
            <source>Change transparency of currently selected polygon mask</source>
            <translation>Transparenz der gewählten Polygonmaske ändern</translation>
        </message>
        <message>
            <source>Key Frame</source>
            <translation>Schlüsselbild</translation>
        </message>
        <message>
            <source>Previous</source>
            <translation>Vorheriges</translation>
        </message>
        <message>
            <source>Goto previous key frame</source>
            <translation>Zum vorherigen Schlüsselbild</translation>
        </message>
        <message>
            <source>Next</source>
            <translation>Nächstes</translation>
        </message>
        <message>
            <source>Goto next key frame</source>
            <translation>Zum nächsten Schlüsselbild</translation>
        </message>
        <message>
            <source>4. Tracking</source>
            <translation>4. Tracking</translation>
        </message>
        <message>
            <source>Feature Tracking</source>
            <translation>Merkmalsverfolgung</translation>
        </message>
        <message>
            <source>Switch to automatic feature tracking mode</source>
            <translation>Zur automatischen Merkmalsverfolgung wechseln</translation>
        </message>
        <message>
            <source>Automatic</source>
            <translation>Automatisch</translation>
        </message>
        <message>
            <source>Switch to manual feature tracking mode</source>
            <translation>Zur manuellen Merkmalsverfolgung wechseln</translation>
        </message>
        <message>
            <source>Manual</source>
            <translation>Manuell</translation>
        </message>
        <message>
            <source>Max.</source>
            <translation>Max.</translation>
        </message>
        <message>
            <source>Choose maximum number of detected feature points</source>
            <translation>Höchstzahl der erkannten Merkmalspunkte wählen</translation>
        </message>
        <message>
            <source>Density</source>
            <translation>Dichte</translation>
        </message>
        <message>
            <source>Choose density of detected feature points</source>
            <translation>Dichte der erkannten Merkmalspunkte wählen</translation>
        </message>
        <message>
            <source>Sensitivity</source>
            <translation>Empfindlichkeit</translation>
        </message>
        <message>
            <source>Adjust sensitivity of feature point detection</source>
            <translation>Empfindlichkeit der Merkmalserkennung einstellen</translation>
        </message>
        <message>
            <source>Choose if features should be detected on corners or structures</source>
            <translation>Wählen, ob Merkmale an Ecken oder Strukturen erkannt werden</translation>
        </message>
        <message>
            <source>Preview</source>
            <translation>Vorschau</translation>
        </message>
        <message>
            <source>Preview current feature detector settings</source>
            <translation>Vorschau der aktuellen Einstellungen der Merkmalserkennung</translation>
        </message>
        <message>
            <source>Default</source>
            <translation>Standard</translation>
        </message>
        <message>
            <source>Snap to corner</source>
            <translation>An Ecke einrasten</translation>
        </message>
        <message>
            <source>Consistency Check</source>
            <translation>Konsistenzprüfung</translation>
        </message>
        <message>
            <source>Camera Tracking</source>
            <translation>Kameraverfolgung</translation>
        </message>
        <message>
            <source>Keyframe selection mode:</source>
            <translation>Schlüsselbilder:</translation>
        </message>
        <message>
            <source>First Frame</source>
            <translation>Erstes Bild</translation>
        </message>
        <message>
            <source>0 (default)</source>
            <translation>0 (Standard)</translation>
        </message>
        <message>
            <source>Second Frame</source>
            <translation>Zweites Bild</translation>
        </message>
        <message>
            <source>Camera Motion</source>
            <translation>Kamerabewegung</translation>
        </message>
        <message>
            <source>Choose between free and purely rotational camera movement</source>
            <translation>Zwischen freier und rein rotierender Kamerabewegung wählen</translation>
        </message>
        <message>
            <source>Automatically perform the refinement step after finishing the camera tracking process</source>
            <translation>Den Verfeinerungsschritt nach der Kameraverfolgung automatisch ausführen</translation>
        </message>
        <message>
            <source>Perform Refinement After Tracking</source>
            <translation>Nach dem Tracking verfeinern</translation>
        </message>
        <message>
            <source>Skip visualization of tracking progress (may increase speed)</source>
            <translation>Anzeige des Tracking-Fortschritts überspringen (kann schneller sein)</translation>
        </message>
        <message>
            <source>No Visualization</source>
            <translation>Keine Anzeige</translation>
        </message>
        <message>
            <source>Track</source>
            <translation>Verfolgen</translation>
        </message>
        <message>
            <source>Start tracking with the current settings</source>
            <translation>Tracking mit den aktuellen Einstellungen starten</translation>
        </message>
        <message>
            <source>Refine</source>
            <translation>Verfeinern</translation>
        </message>
        <message>
            <source>Start refinement</source>
            <translation>Verfeinerung starten</translation>
        </message>
        <message>
            <source>Stop</source>
            <translation>Stopp</translation>
        </message>
        <message>
            <source>Display current tracking progress (while tracking) and quality of tracking results (after tracking)</source>
            <translation>Zeigt den Fortschritt (während des Trackings) und die Qualität der Ergebnisse (danach)</translation>
        </message>
        <message>
            <source>Enable locator tool</source>
            <translation>Lokator-Werkzeug einschalten</translation>
        </message>
        <message>
            <source>5. Test Scene</source>
            <translation>5. Testszene</translation>
        </message>
        <message>
            <source>Switch between image and scene views</source>
            <translation>Zwischen Bild- und Szenenansicht wechseln</translation>
        </message>
        <message>
            <source>Toggle translation handles</source>
            <translation>Verschiebegriffe ein/aus</translation>
        </message>
        <message>
            <source>Toggle rotation handles</source>
            <translation>Drehgriffe ein/aus</translation>
        </message>
        <message>
            <source>Toggle scale handles</source>
            <translation>Skaliergriffe ein/aus</translation>
        </message>
        <message>
            <source>Free camera mode</source>
            <translation>Freie Kamera</translation>
        </message>
        <message>
            <source>Fix view to currently selected object</source>
            <translation>Ansicht am gewählten Objekt festhalten</translation>
        </message>
        <message>
            <source>Fix view to camera</source>
            <translation>Ansicht an der Kamera festhalten</translation>
        </message>
        <message>
            <source>Scene Objects</source>
            <translation>Szenenobjekte</translation>
        </message>
        <message>
            <source>Add a new scene object</source>
            <translation>Ein neues Szenenobjekt hinzufügen</translation>
        </message>
        <message>
            <source>Add Object</source>
            <translation>Objekt hinzufügen</translation>
        </message>
        <message>
            <source>Import Object</source>
            <translation>Objekt importieren</translation>
        </message>
        <message>
            <source>Export Selected Triangle Mesh</source>
            <translation>Gewähltes Dreiecksnetz exportieren</translation>
        </message>
        <message>
            <source>Object Color</source>
            <translation>Objektfarbe</translation>
        </message>
        <message>
            <source>Choose color for new objects or change color of selected objects</source>
            <translation>Farbe für neue Objekte wählen oder die der gewählten Objekte ändern</translation>
        </message>
        <message>
            <source>Ground Grid Alignment</source>
            <translation>Ausrichtung des Bodengitters</translation>
        </message>
        <message>
            <source>Select Ground Grid</source>
            <translation>Bodengitter wählen</translation>
        </message>
        <message>
            <source>Align Grid To Selection</source>
            <translation>Gitter an Auswahl ausrichten</translation>
        </message>
        <message>
            <source>Align ground grid to currently selected 3D points</source>
            <translation>Bodengitter an den gewählten 3D-Punkten ausrichten</translation>
        </message>
        <message>
            <source>Manual Movement</source>
            <translation>Manuelle Bewegung</translation>
        </message>
        <message>
            <source>Choose objects that react to mouse dragging</source>
            <translation>Objekte wählen, die auf Ziehen mit der Maus reagieren</translation>
        </message>
        <message>
            <source>6. Export</source>
            <translation>6. Export</translation>
        </message>
        <message>
            <source>Switch to 3D export page</source>
            <translation>Zur 3D-Exportseite wechseln</translation>
        </message>
        <message>
            <source>3D-Export</source>
            <translation>3D-Export</translation>
        </message>
        <message>
            <source>Switch to 2D export page</source>
            <translation>Zur 2D-Exportseite wechseln</translation>
        </message>
        <message>
            <source>2D-Export</source>
            <translation>2D-Export</translation>
        </message>
        <message>
            <source>Choose export format</source>
            <translation>Exportformat wählen</translation>
        </message>
        <message>
            <source>Save</source>
            <translation>Speichern</translation>
        </message>
        <message>
            <source>Export the current scene to the selected format</source>
            <translation>Die aktuelle Szene im gewählten Format exportieren</translation>
        </message>
        <message>
            <source>Limit Number of Exported Points to</source>
            <translation>Anzahl exportierter Punkte begrenzen auf</translation>
        </message>
        <message>
            <source>Choose number of 3D points to be exported</source>
            <translation>Anzahl der zu exportierenden 3D-Punkte wählen</translation>
        </message>
        <message>
            <source>Export the Feature Point(s) to the selected format</source>
            <translation>Die Merkmalspunkte im gewählten Format exportieren</translation>
        </message>
        <message>
            <source>Save Undistorted Images</source>
            <translation>Entzerrte Bilder speichern</translation>
        </message>
        <message>
            <source>Save image sequence undistorted by current distortion value</source>
            <translation>Bildsequenz mit dem aktuellen Verzeichnungswert entzerrt speichern</translation>
        </message>
        <message>
            <source>Status</source>
            <translation>Status</translation>
        </message>
        <message>
            <source>File Index</source>
            <translation>Dateiindex</translation>
        </message>
        <message>
            <source>file index of current frame</source>
            <translation>Dateiindex des aktuellen Bildes</translation>
        </message>
        <message>
            <source>Number of Images</source>
            <translation>Anzahl der Bilder</translation>
        </message>
        <message>
            <source>Total number of images in current sequence</source>
            <translation>Gesamtzahl der Bilder der aktuellen Sequenz</translation>
        </message>
        <message>
            <source>Number of 2D Points</source>
            <translation>Anzahl der 2D-Punkte</translation>
        </message>
        <message>
            <source>number of 2D points in current frame</source>
            <translation>Anzahl der 2D-Punkte im aktuellen Bild</translation>
        </message>
        <message>
            <source>Number of 3D Points</source>
            <translation>Anzahl der 3D-Punkte</translation>
        </message>
        <message>
            <source>number of 3D points in current frame</source>
            <translation>Anzahl der 3D-Punkte im aktuellen Bild</translation>
        </message>
        <message>
            <source>Focal Length:</source>
            <translation>Brennweite:</translation>
        </message>
        <message>
            <source>Horiz. Field of View</source>
            <translation>Horiz. Bildwinkel</translation>
        </message>
        <message>
            <source>°</source>
            <translation>°</translation>
        </message>
        <message>
            <source>Vert. Field of View</source>
            <translation>Vert. Bildwinkel</translation>
        </message>
        <message>
            <source>RMSE</source>
            <translation>RMSE</translation>
        </message>
        <message>
            <source>root mean square error of current scene</source>
            <translation>mittlerer quadratischer Fehler der aktuellen Szene</translation>
        </message>
        <message>
            <source> pel</source>
            <translation> px</translation>
        </message>
        <message>
            <source>Track Quality</source>
            <translation>Tracking-Qualität</translation>
        </message>
        <message>
            <source>track quality in percent</source>
            <translation>Tracking-Qualität in Prozent</translation>
        </message>
        <message>
            <source>%</source>
            <translation>%</translation>
        </message>
        <message>
            <source>Settings</source>
            <translation>Einstellungen</translation>
        </message>
        <message>
            <source>General Settings</source>
            <translation>Allgemeine Einstellungen</translation>
        </message>
        <message>
            <source>Use tray icon</source>
            <translation>Symbol im Infobereich verwenden</translation>
        </message>
        <message>
            <source>Interface Language</source>
            <translation>Sprache der Oberfläche</translation>
        </message>
        <message>
            <source>Choose interface language</source>
            <translation>Sprache der Oberfläche wählen</translation>
        </message>
        <message>
            <source>Update</source>
            <translation>Aktualisierung</translation>
        </message>
        <message>
            <source>Automatically check for updates</source>
            <translation>Automatisch nach Aktualisierungen suchen</translation>
        </message>
        <message>
            <source>Check for updates</source>
            <translation>Nach Aktualisierungen suchen</translation>
        </message>
        <message>
            <source>About</source>
            <translation>Über</translation>
        </message>
        <message>
            <source>&lt;!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0//EN" "http://www.w3.org/TR/REC-html40/strict.dtd"&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name="qrichtext" content="1" /&gt;&lt;/head&gt;&lt;body&gt;&lt;p align="center"&gt;Kalvex&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
            <translation>&lt;!DOCTYPE HTML PUBLIC &quot;-//W3C//DTD HTML 4.0//EN&quot; &quot;http://www.w3.org/TR/REC-html40/strict.dtd&quot;&gt;
&lt;html&gt;&lt;head&gt;&lt;meta name=&quot;qrichtext&quot; content=&quot;1&quot; /&gt;&lt;/head&gt;&lt;body&gt;&lt;p align=&quot;center&quot;&gt;Kalvex&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
        </message>
        <message>
            <source>Cone</source>
            <translation>Kegel</translation>
        </message>
        <message>
            <source>Box</source>
            <translation>Quader</translation>
        </message>
        <message>
            <source>Mesh</source>
            <translation>Netz</translation>
        </message>
        <message>
            <source>Add Mesh</source>
            <translation>Netz hinzufügen</translation>
        </message>
        <message>
            <source>Textured Mesh</source>
            <translation>Texturiertes Netz</translation>
        </message>
        <message>
            <source>Add Textured Mesh</source>
            <translation>Texturiertes Netz hinzufügen</translation>
        </message>
        <message>
            <source>Plane</source>
            <translation>Ebene</translation>
        </message>
        <message>
            <source>Add Plane</source>
            <translation>Ebene hinzufügen</translation>
        </message>
        <message>
            <source>Rectangle Selection</source>
            <translation>Rechteckauswahl</translation>
        </message>
        <message>
            <source>Circle Selection</source>
            <translation>Kreisauswahl</translation>
        </message>
        <message>
            <source>Lasso Selection</source>
            <translation>Lassoauswahl</translation>
        </message>
    </context>
    <context>
        <name>QFileDialog</name>
        <message>
            <source>Select Input Files</source>
            <translation>Eingabedateien auswählen</translation>
        </message>
        <message>
            <source>Images (*.jpg *.jpeg *.png *.gif *.cin *.dpx *.ppm *.pgm *.pnm *.tga *.tiff *.tif *.bmp);;Video (*.avi *.mov *.mkv *.mpg *.mpeg *.wmv *.m1v *.m2v *.mp4 *.ts *.mts);;All Files (*)</source>
            <translation>Bilder (*.jpg *.jpeg *.png *.gif *.cin *.dpx *.ppm *.pgm *.pnm *.tga *.tiff *.tif *.bmp);;Video (*.avi *.mov *.mkv *.mpg *.mpeg *.wmv *.m1v *.m2v *.mp4 *.ts *.mts);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save As...</source>
            <translation>Speichern unter...</translation>
        </message>
        <message>
            <source>Project Files (*.kpz);;All Files (*)</source>
            <translation>Projektdateien (*.kpz);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Open Project...</source>
            <translation>Projekt öffnen...</translation>
        </message>
        <message>
            <source>Project (*.kpz);;All Files (*)</source>
            <translation>Projekt (*.kpz);;Alle Dateien (*)</translation>
        </message>
    </context>
    <context>
        <name>QMessageBox</name>
        <message>
            <source>A new version of Kalvex is available, please update to Kalvex </source>
            <translation>Eine neue Version von Kalvex ist verfügbar, bitte aktualisieren Sie auf Kalvex </translation>
        </message>
        <message>
            <source>You can find the download at: </source>
            <translation>Sie finden den Download unter: </translation>
        </message>
        <message>
            <source>The server's answer could not be read.</source>
            <translation>Die Antwort des Servers konnte nicht gelesen werden.</translation>
        </message>
        <message>
            <source>The server's answer does not name this program.</source>
            <translation>Die Antwort des Servers nennt dieses Programm nicht.</translation>
        </message>
        <message>
            <source>No updates available</source>
            <translation>Keine Aktualisierungen verfügbar</translation>
        </message>
        <message>
            <source>Your version of Kalvex is up to date</source>
            <translation>Ihre Version von Kalvex ist auf dem neuesten Stand</translation>
        </message>
        <message>
            <source>Update available</source>
            <translation>Aktualisierung verfügbar</translation>
        </message>
        <message>
            <source>Update check failed</source>
            <translation>Suche nach Aktualisierungen fehlgeschlagen</translation>
        </message>
        <message>
            <source>Could not check for updates.</source>
            <translation>Es konnte nicht nach Aktualisierungen gesucht werden.</translation>
        </message>
        <message>
            <source>Warning</source>
            <translation>Warnung</translation>
        </message>
        <message>
            <source>Show Details...</source>
            <translation>Details einblenden...</translation>
        </message>
        <message>
            <source>Hide Details...</source>
            <translation>Details ausblenden...</translation>
        </message>
        <message>
            <source>Information</source>
            <translation>Information</translation>
        </message>
        <message>
            <source>Align ground grid successful</source>
            <translation>Das Bodengitter wurde ausgerichtet</translation>
        </message>
        <message>
            <source>Align ground grid failed: select three or more 3D points or one object</source>
            <translation>Ausrichten des Bodengitters fehlgeschlagen: wählen Sie drei oder mehr 3D-Punkte oder ein Objekt</translation>
        </message>
    </context>
    <context>
        <name>Timebar</name>
        <message>
            <source>Form</source>
            <translation>Form</translation>
        </message>
        <message>
            <source>Current frame</source>
            <translation>Aktuelles Bild</translation>
        </message>
        <message>
            <source> F</source>
            <comment>current frame</comment>
            <translation> B</translation>
        </message>
        <message>
            <source>Set current frame as tracking range start</source>
            <translation>Aktuelles Bild als Anfang des Tracking-Bereichs setzen</translation>
        </message>
        <message>
            <source>Start</source>
            <translation>Anfang</translation>
        </message>
        <message>
            <source>Tracking range start frame</source>
            <translation>Erstes Bild des Tracking-Bereichs</translation>
        </message>
        <message>
            <source> F</source>
            <comment>start frame</comment>
            <translation> B</translation>
        </message>
        <message>
            <source>Set current frame as tracking range end</source>
            <translation>Aktuelles Bild als Ende des Tracking-Bereichs setzen</translation>
        </message>
        <message>
            <source>End</source>
            <translation>Ende</translation>
        </message>
        <message>
            <source>Tracking range end frame</source>
            <translation>Letztes Bild des Tracking-Bereichs</translation>
        </message>
        <message>
            <source> F</source>
            <comment>end frame</comment>
            <translation> B</translation>
        </message>
        <message>
            <source>Show Error Bar</source>
            <translation>Fehlerbalken zeigen</translation>
        </message>
        <message>
            <source>Go to first frame</source>
            <translation>Zum ersten Bild</translation>
        </message>
        <message>
            <source>Go to previous frame</source>
            <translation>Zum vorherigen Bild</translation>
        </message>
        <message>
            <source>Play backward</source>
            <translation>Rückwärts abspielen</translation>
        </message>
        <message>
            <source>Play forward</source>
            <translation>Vorwärts abspielen</translation>
        </message>
        <message>
            <source>Go to next frame</source>
            <translation>Zum nächsten Bild</translation>
        </message>
        <message>
            <source>Go to last frame</source>
            <translation>Zum letzten Bild</translation>
        </message>
    </context>
    <context>
        <name>qCommandLineWindow</name>
        <message>
            <source>Command line output</source>
            <translation>Ausgabe der Kommandozeile</translation>
        </message>
    </context>
    <context>
        <name>qExportUndistImages</name>
        <message>
            <source>Export Undistorted Images</source>
            <translation>Entzerrte Bilder exportieren</translation>
        </message>
        <message>
            <source>Options</source>
            <translation>Optionen</translation>
        </message>
        <message>
            <source>Directory:</source>
            <translation>Verzeichnis:</translation>
        </message>
        <message>
            <source>Output directory</source>
            <translation>Ausgabeverzeichnis</translation>
        </message>
        <message>
            <source>Browse</source>
            <translation>Durchsuchen</translation>
        </message>
        <message>
            <source>Browse directory tree</source>
            <translation>Verzeichnisbaum durchsuchen</translation>
        </message>
        <message>
            <source>Base Name:</source>
            <translation>Basisname:</translation>
        </message>
        <message>
            <source>Base filename (number of frame will be appended as suffix)</source>
            <translation>Basis-Dateiname (die Bildnummer wird angehängt)</translation>
        </message>
        <message>
            <source>Format:</source>
            <translation>Format:</translation>
        </message>
        <message>
            <source>Choose export format</source>
            <translation>Exportformat wählen</translation>
        </message>
        <message>
            <source>Resulting file mask:</source>
            <translation>Resultierende Dateimaske:</translation>
        </message>
        <message>
            <source>Export progress</source>
            <translation>Exportfortschritt</translation>
        </message>
        <message>
            <source>Export</source>
            <translation>Exportieren</translation>
        </message>
        <message>
            <source>Start exporting the image sequence</source>
            <translation>Export der Bildsequenz starten</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Schließen</translation>
        </message>
        <message>
            <source>Close export window</source>
            <translation>Exportfenster schließen</translation>
        </message>
        <message>
            <source>TGA</source>
            <translation>TGA</translation>
        </message>
        <message>
            <source>PPM</source>
            <translation>PPM</translation>
        </message>
        <message>
            <source>PNG</source>
            <translation>PNG</translation>
        </message>
        <message>
            <source>Export refused</source>
            <translation>Export abgelehnt</translation>
        </message>
        <message>
            <source>The frames %1 and %2 would both be written to "%3".
Nothing was written.</source>
            <translation>Die Bilder %1 und %2 würden beide nach „%3“ geschrieben.
Es wurde nichts geschrieben.</translation>
        </message>
        <message>
            <source>Overwrite</source>
            <translation>Überschreiben</translation>
        </message>
        <message>
            <source>File already "%1" exists
Continue?</source>
            <translation>Die Datei „%1“ existiert bereits
Fortfahren?</translation>
        </message>
        <message>
            <source>Export failed</source>
            <translation>Export fehlgeschlagen</translation>
        </message>
        <message>
            <source>Exporting of undistorted images failed at frame %1: %2
%3 of %4 images were written.</source>
            <translation>Der Export der entzerrten Bilder ist bei Bild %1 fehlgeschlagen: %2
%3 von %4 Bildern wurden geschrieben.</translation>
        </message>
        <message>
            <source>Stopped</source>
            <translation>Angehalten</translation>
        </message>
        <message>
            <source>Exporting of undistorted images stopped.
%1 of %2 images were written.</source>
            <translation>Der Export der entzerrten Bilder wurde angehalten.
%1 von %2 Bildern wurden geschrieben.</translation>
        </message>
        <message>
            <source>Finished</source>
            <translation>Fertig</translation>
        </message>
        <message>
            <source>Exporting of undistorted images successful</source>
            <translation>Export der entzerrten Bilder erfolgreich</translation>
        </message>
        <message>
            <source>The folder &quot;%1&quot; could not be made: %2.
Nothing was written.</source>
            <translation>Der Ordner „%1“ konnte nicht angelegt werden: %2.
Es wurde nichts geschrieben.</translation>
        </message>
        <message>
            <source>the frames of the sequence could not be read.</source>
            <translation>die Bilder der Sequenz konnten nicht gelesen werden.</translation>
        </message>
        <message>
            <source>the frame &quot;%1&quot; could not be read: it %2.</source>
            <translation>das Bild „%1“ konnte nicht gelesen werden: es %2.</translation>
        </message>
        <message>
            <source>&quot;%1&quot; could not be written.
%2</source>
            <translation>„%1“ konnte nicht geschrieben werden.
%2</translation>
        </message>
    </context>
    <context>
        <name>qExtras</name>
        <message>
            <source>Waiting for &quot;%1&quot;</source>
            <translation>Warten auf &quot;%1&quot;</translation>
        </message>
        <message>
            <source>Another program holds a lock on the project file. The project is saved once the lock is released, or not at all after %1 s; the file stays as it was until then.</source>
            <translation>Ein anderes Programm hält eine Sperre auf der Projektdatei. Das Projekt wird gespeichert, sobald die Sperre aufgehoben ist, nach %1 s gar nicht; bis dahin bleibt die Datei, wie sie war.</translation>
        </message>
        <message>
            <source>Project not saved</source>
            <translation>Projekt nicht gespeichert</translation>
        </message>
        <message>
            <source>&quot;%1&quot; is left as it was: another program still holds a lock on it after %2 s.</source>
            <translation>&quot;%1&quot; bleibt, wie sie war: Ein anderes Programm hält nach %2 s noch immer eine Sperre darauf.</translation>
        </message>
        <message>
            <source>&quot;%1&quot; is left as it was: another program holds a lock on it.</source>
            <translation>&quot;%1&quot; bleibt, wie sie war: Ein anderes Programm hält eine Sperre darauf.</translation>
        </message>
        <message>
            <source>Project saved</source>
            <translation>Projekt gespeichert</translation>
        </message>
        <message>
            <source>&quot;%1&quot; was saved once the other program released it.</source>
            <translation>&quot;%1&quot; wurde gespeichert, sobald das andere Programm sie freigegeben hat.</translation>
        </message>
        <message>
            <source>Another program holds a lock on the file. The export is written once the lock is released, or not at all after %1 s; the file stays as it was until then.</source>
            <translation>Ein anderes Programm hält eine Sperre auf der Datei. Der Export wird geschrieben, sobald die Sperre aufgehoben ist, nach %1 s gar nicht; bis dahin bleibt die Datei, wie sie war.</translation>
        </message>
        <message>
            <source>Export not written</source>
            <translation>Export nicht geschrieben</translation>
        </message>
        <message>
            <source>Export written</source>
            <translation>Export geschrieben</translation>
        </message>
        <message>
            <source>&quot;%1&quot; was written once the other program released it.</source>
            <translation>&quot;%1&quot; wurde geschrieben, sobald das andere Programm sie freigegeben hat.</translation>
        </message>
        <message>
            <source>Current project data will be lost.</source>
            <translation>Die aktuellen Projektdaten gehen verloren.</translation>
        </message>
        <message>
            <source>Do you want to save your project?</source>
            <translation>Möchten Sie Ihr Projekt speichern?</translation>
        </message>
        <message>
            <source>Save project: </source>
            <translation>Projekt speichern: </translation>
        </message>
        <message>
            <source>Saving project failed
</source>
            <translation>Speichern des Projekts fehlgeschlagen
</translation>
        </message>
        <message>
            <source>Kalvex</source>
            <translation>Kalvex</translation>
        </message>
        <message>
            <source>Open project failed
</source>
            <translation>Öffnen des Projekts fehlgeschlagen
</translation>
        </message>
        <message>
            <source>Open project: </source>
            <translation>Projekt öffnen: </translation>
        </message>
        <message>
            <source>No image sequence was found in this folder:
%1</source>
            <translation>In diesem Ordner wurde keine Bildsequenz gefunden:
%1</translation>
        </message>
        <message>
            <source>There is no file or folder of this name:
%1</source>
            <translation>Es gibt keine Datei und keinen Ordner dieses Namens:
%1</translation>
        </message>
        <message>
            <source>There is no frame to load.</source>
            <translation>Es gibt kein Bild zum Laden.</translation>
        </message>
        <message>
            <source>&quot;%1&quot; gives no frame that can be read:
%2</source>
            <translation>„%1“ enthält kein lesbares Bild:
%2</translation>
        </message>
        <message>
            <source>Find Frames</source>
            <translation>Bilder suchen</translation>
        </message>
        <message>
            <source>The project keeps its frames.</source>
            <translation>Das Projekt behält seine Bilder.</translation>
        </message>
        <message>
            <source>The chosen frames are not the frames this project was tracked on:

%1

The project's camera path fits its own frames only. Use the chosen frames anyway?</source>
            <translation>Die gewählten Bilder sind nicht die Bilder, auf denen dieses Projekt getrackt wurde:

%1

Der Kamerapfad des Projekts passt nur zu seinen eigenen Bildern. Die gewählten Bilder trotzdem verwenden?</translation>
        </message>
        <message>
            <source>Use These Frames</source>
            <translation>Diese Bilder verwenden</translation>
        </message>
        <message>
            <source>The chosen frames are %1 x %2 pixels; this project's frames are %3 x %4.</source>
            <translation>Die gewählten Bilder haben %1 x %2 Pixel, die Bilder dieses Projekts %3 x %4.</translation>
        </message>
        <message>
            <source>Frame %1 of this project is not among the chosen frames.</source>
            <translation>Bild %1 dieses Projekts ist nicht unter den gewählten Bildern.</translation>
        </message>
        <message>
            <source>Frames %1 of this project are not among the chosen frames.</source>
            <translation>Die Bilder %1 dieses Projekts sind nicht unter den gewählten Bildern.</translation>
        </message>
        <message>
            <source>There are %1 chosen frames; this project has %2.</source>
            <translation>Es sind %1 Bilder gewählt, dieses Projekt hat %2.</translation>
        </message>
        <message>
            <source>None of this project's frames (%1) is among the chosen frames (%2).</source>
            <translation>Keines der Bilder dieses Projekts (%1) ist unter den gewählten Bildern (%2).</translation>
        </message>
        <message>
            <source>Folder: %1</source>
            <translation>Ordner: %1</translation>
        </message>
        <message>
            <source>Missing folder: %1</source>
            <translation>Fehlender Ordner: %1</translation>
        </message>
        <message>
            <source>First missing frame: %1</source>
            <translation>Erstes fehlendes Bild: %1</translation>
        </message>
        <message>
            <source>Warning</source>
            <translation>Warnung</translation>
        </message>
        <message>
            <source>&quot;%1&quot; %2.</source>
            <translation>„%1“ %2.</translation>
        </message>
        <message>
            <source>it is not a picture, movie or list file this program reads</source>
            <translation>es ist kein Bild, kein Film und keine Listendatei, die dieses Programm liest</translation>
        </message>
        <message>
            <source>Error</source>
            <translation>Fehler</translation>
        </message>
        <message>
            <source>Unable to load images!

Please set new file location!</source>
            <translation>Die Bilder können nicht geladen werden!

Bitte geben Sie ihren neuen Ort an!</translation>
        </message>
            <message>
            <source>The project&apos;s tracks, masks and camera path are scaled to the chosen frames&apos; size; its 3D scene stays as it is.</source>
            <translation>Spuren, Masken und Kamerapfad des Projekts werden auf die Größe der gewählten Bilder skaliert; seine 3D-Szene bleibt, wie sie ist.</translation>
        </message>
        <message>
            <source>The project&apos;s tracks and camera path do not fit frames of this shape and stay as they are; the sequence takes the chosen frames&apos; aspect and film back, as a new project on them would, and keeps its frame rate; the next Track tracks the chosen frames anew and solves a new camera path.</source>
            <translation>Spuren und Kamerapfad des Projekts passen nicht zu Bildern dieses Formats und bleiben, wie sie sind; die Sequenz übernimmt Seitenverhältnis und Filmformat der gewählten Bilder wie ein neues Projekt mit ihnen und behält ihre Bildrate; das nächste Tracking verfolgt die gewählten Bilder neu und berechnet einen neuen Kamerapfad.</translation>
        </message>
        <message>
            <source>Track names the frames the chosen frames lack as missing before it starts, and leaves them out if you agree.</source>
            <translation>Das Tracking nennt die Bilder, die unter den gewählten fehlen, vor dem Start als fehlend und lässt sie weg, wenn Sie zustimmen.</translation>
        </message>
</context>
    <context>
        <name>qHelpViewer</name>
        <message>
            <source>Kalvex Help</source>
            <translation>Kalvex-Hilfe</translation>
        </message>
        <message>
            <source>&lt;h3&gt;No help pages found&lt;/h3&gt;&lt;p&gt;The help page "%1" is not installed. It was looked for in:&lt;/p&gt;&lt;ul&gt;%2&lt;/ul&gt;</source>
            <translation>&lt;h3&gt;Keine Hilfeseiten gefunden&lt;/h3&gt;&lt;p&gt;Die Hilfeseite „%1“ ist nicht installiert. Gesucht wurde in:&lt;/p&gt;&lt;ul&gt;%2&lt;/ul&gt;</translation>
        </message>
        <message>
            <source>Help page "%1" not found</source>
            <translation>Hilfeseite „%1“ nicht gefunden</translation>
        </message>
    </context>
    <context>
        <name>qInteractivHelpDialog</name>
        <message>
            <source>Dialog</source>
            <translation>Dialog</translation>
        </message>
        <message>
            <source>&lt;p style="font-size:8pt"&gt;Interactive help.&lt;/p&gt;&lt;p style="font-size:8pt"&gt;Hints for the current step appear here.&lt;/p&gt;</source>
            <translation>&lt;p style="font-size:8pt"&gt;Interaktive Hilfe.&lt;/p&gt;&lt;p style="font-size:8pt"&gt;Hinweise zum aktuellen Schritt erscheinen hier.&lt;/p&gt;</translation>
        </message>
    </context>
    <context>
        <name>qKalvexMainWindow</name>
        <message>
            <source>%1 x %2: frame %3</source>
            <translation>%1 x %2: Bild %3</translation>
        </message>
        <message>
            <source>%1 x %2: frames %3</source>
            <translation>%1 x %2: Bilder %3</translation>
        </message>
        <message>
            <source>Frame %1 "%2": %3</source>
            <translation>Bild %1 „%2“: %3</translation>
        </message>
        <message>
            <source>... and %1 more.</source>
            <translation>... und %1 weitere.</translation>
        </message>
        <message>
            <source>No frame of the sequence can be read. Not tracked.

%1</source>
            <translation>Kein Bild der Sequenz kann gelesen werden. Nicht getrackt.

%1</translation>
        </message>
        <message>
            <source>If the frames were moved, choose &quot;Find Frames...&quot; and pick one of them in their new folder.</source>
            <translation>Wurden die Bilder verschoben, wählen Sie „Bilder suchen...“ und darin eines der Bilder in ihrem neuen Ordner.</translation>
        </message>
        <message>
            <source>Find Frames...</source>
            <translation>Bilder suchen...</translation>
        </message>
        <message>
            <source>Sequence</source>
            <translation>Sequenz</translation>
        </message>
        <message>
            <source>The frames of this project are not found, so their interlacing cannot be changed. Not changed.</source>
            <translation>Die Bilder dieses Projekts werden nicht gefunden, daher kann ihr Zeilensprung nicht geändert werden. Nicht geändert.</translation>
        </message>
        <message>
            <source>The sequence has frames of different sizes and no size that more than half of its readable frames have: one camera cannot have shot them. Not tracked.

%1</source>
            <translation>Die Sequenz enthält Bilder unterschiedlicher Größe, und keine Größe haben mehr als die Hälfte ihrer lesbaren Bilder: Eine Kamera kann sie nicht aufgenommen haben. Nicht getrackt.

%1</translation>
        </message>
        <message>
            <source>More than half of the frames are %1 x %2, but the sequence was loaded at the size of a frame of another size. Not tracked: load the sequence again from a frame of %1 x %2.

%3</source>
            <translation>Mehr als die Hälfte der Bilder sind %1 x %2 groß, aber die Sequenz wurde in der Größe eines Bildes anderer Größe geladen. Nicht getrackt: Laden Sie die Sequenz erneut von einem Bild mit %1 x %2.

%3</translation>
        </message>
        <message>
            <source>1 frame of the sequence cannot be read; it is left out of the run, and the frames around it are tracked across the gap.

%1

Track anyway?</source>
            <translation>Ein Bild der Sequenz kann nicht gelesen werden; es wird beim Tracken ausgelassen, und die Bilder davor und danach werden über die Lücke hinweg getrackt.

%1

Trotzdem tracken?</translation>
        </message>
        <message>
            <source>%1 frames of the sequence cannot be read; they are left out of the run, and the frames around them are tracked across the gap.

%2

Track anyway?</source>
            <translation>%1 Bilder der Sequenz können nicht gelesen werden; sie werden beim Tracken ausgelassen, und die Bilder um sie herum werden über die Lücke hinweg getrackt.

%2

Trotzdem tracken?</translation>
        </message>
        <message>
            <source>N/A</source>
            <translation>k. A.</translation>
        </message>
        <message>
            <source>Time remaining: </source>
            <translation>Verbleibende Zeit: </translation>
        </message>
        <message>
            <source>The refinement (&quot;Perform Refinement After Tracking&quot;) did not run: the run was stopped before it. Press Refine to refine this result.</source>
            <translation>Die Verfeinerung (&quot;Nach dem Tracking verfeinern&quot;) lief nicht: der Lauf wurde vorher angehalten. Drücken Sie Verfeinern, um dieses Ergebnis zu verfeinern.</translation>
        </message>
        <message>
            <source>Stopping...</source>
            <translation>Wird angehalten...</translation>
        </message>
        <message>
            <source>Stopping: the run ends after its current step.</source>
            <translation>Wird angehalten: der Lauf endet nach seinem laufenden Schritt.</translation>
        </message>
        <message>
            <source>The stopped run has not ended yet: start again once it has ended.</source>
            <translation>Der angehaltene Lauf ist noch nicht beendet: starten Sie erneut, sobald er beendet ist.</translation>
        </message>
        <message>
            <source> (Total: </source>
            <translation> (Gesamt: </translation>
        </message>
        <message>
            <source>)</source>
            <translation>)</translation>
        </message>
        <message>
            <source>Tracking result:

finished with quality </source>
            <translation>Tracking-Ergebnis:

beendet mit Qualität </translation>
        </message>
        <message>
            <source>Tracking finished</source>
            <translation>Tracking beendet</translation>
        </message>
        <message>
            <source>Tracking result:
finished with quality </source>
            <translation>Tracking-Ergebnis:
beendet mit Qualität </translation>
        </message>
        <message>
            <source>Tracking result:

failed to construct scene</source>
            <translation>Tracking-Ergebnis:

Szene konnte nicht erstellt werden</translation>
        </message>
        <message>
            <source>The camera path solved before this run is kept as it was.</source>
            <translation>Der vor diesem Lauf berechnete Kamerapfad bleibt unverändert erhalten.</translation>
        </message>
        <message>
            <source>Tracking result:
failed to construct scene</source>
            <translation>Tracking-Ergebnis:
Szene konnte nicht erstellt werden</translation>
        </message>
        <message>
            <source>Please restart Kalvex to apply changes</source>
            <translation>Bitte starten Sie Kalvex neu, um die Änderungen zu übernehmen</translation>
        </message>
        <message>
            <source>Kalvex %1 --- (Update to Kalvex %2 available)</source>
            <translation>Kalvex %1 --- (Aktualisierung auf Kalvex %2 verfügbar)</translation>
        </message>
        <message>
            <source>Progressive</source>
            <translation>Progressiv</translation>
        </message>
        <message>
            <source>Upper Field</source>
            <translation>Oberes Halbbild</translation>
        </message>
        <message>
            <source>Lower Field</source>
            <translation>Unteres Halbbild</translation>
        </message>
        <message>
            <source>Both Fields (upper first)</source>
            <translation>Beide Halbbilder (oberes zuerst)</translation>
        </message>
        <message>
            <source>Both Fields (lower first)</source>
            <translation>Beide Halbbilder (unteres zuerst)</translation>
        </message>
        <message>
            <source>Free Move</source>
            <translation>Freie Bewegung</translation>
        </message>
        <message>
            <source>Pure Rotation</source>
            <translation>Reine Rotation</translation>
        </message>
        <message>
            <source>Automatic</source>
            <translation>Automatisch</translation>
        </message>
        <message>
            <source>Manual</source>
            <translation>Manuell</translation>
        </message>
        <message>
            <source>World</source>
            <translation>Welt</translation>
        </message>
        <message>
            <source>Ground Grid</source>
            <translation>Bodengitter</translation>
        </message>
        <message>
            <source>Scene</source>
            <translation>Szene</translation>
        </message>
        <message>
            <source>Structure</source>
            <translation>Struktur</translation>
        </message>
        <message>
            <source>Corner</source>
            <translation>Ecke</translation>
        </message>
        <message>
            <source>No Check</source>
            <translation>Keine Prüfung</translation>
        </message>
        <message>
            <source>Translation</source>
            <translation>Verschiebung</translation>
        </message>
        <message>
            <source>Similarity</source>
            <translation>Ähnlichkeit</translation>
        </message>
        <message>
            <source>Affine</source>
            <translation>Affin</translation>
        </message>
        <message>
            <source>Text File</source>
            <translation>Textdatei</translation>
        </message>
        <message>
            <source>Export all 3D points</source>
            <translation>Alle 3D-Punkte exportieren</translation>
        </message>
        <message>
            <source>Export selected 3D Points only</source>
            <translation>Nur gewählte 3D-Punkte exportieren</translation>
        </message>
        <message>
            <source>Export automatic generated 3D points</source>
            <translation>Automatisch erzeugte 3D-Punkte exportieren</translation>
        </message>
        <message>
            <source>Export Locators only</source>
            <translation>Nur Lokatoren exportieren</translation>
        </message>
        <message>
            <source>English</source>
            <translation>Englisch</translation>
        </message>
        <message>
            <source>German</source>
            <translation>Deutsch</translation>
        </message>
        <message>
            <source>Warning</source>
            <translation>Warnung</translation>
        </message>
        <message>
            <source>solved %1 of %2 frames</source>
            <translation>%1 von %2 Bildern gelöst</translation>
        </message>
        <message>
            <source>Untitled</source>
            <translation>Unbenannt</translation>
        </message>
        <message>
            <source>unknown</source>
            <translation>unbekannt</translation>
        </message>
        <message>
            <source>not solved</source>
            <translation>nicht gelöst</translation>
        </message>
        <message>
            <source>no figure</source>
            <translation>keine Angabe</translation>
        </message>
        <message>
            <source>%1 of %2 frames have no solved camera: frames %3.

In a file of all frames, %4; they are not part of the camera path.</source>
            <translation>%1 von %2 Bildern haben keine berechnete Kamera: Bilder %3.

In einer Datei aller Bilder gilt: %4; sie gehören nicht zum Kamerapfad.</translation>
        </message>
        <message>
            <source>1 of %1 frames has no solved camera: frame %2.

In a file of all frames, %3; it is not part of the camera path.</source>
            <translation>1 von %1 Bildern hat keine berechnete Kamera: Bild %2.

In einer Datei aller Bilder gilt: %3; es gehört nicht zum Kamerapfad.</translation>
        </message>
        <message>
            <source>frame %1 holds a camera from an earlier reconstruction that is not aligned with the solved path</source>
            <translation>Bild %1 hält eine Kamera aus einer früheren Rekonstruktion, die nicht am berechneten Pfad ausgerichtet ist</translation>
        </message>
        <message>
            <source>frames %1 hold cameras from an earlier reconstruction that is not aligned with the solved path</source>
            <translation>Bilder %1 halten Kameras aus einer früheren Rekonstruktion, die nicht am berechneten Pfad ausgerichtet ist</translation>
        </message>
        <message>
            <source>frame %1 holds only the initial placeholder camera</source>
            <translation>Bild %1 hält nur die anfängliche Platzhalter-Kamera</translation>
        </message>
        <message>
            <source>frames %1 hold only the initial placeholder camera</source>
            <translation>Bilder %1 halten nur die anfängliche Platzhalter-Kamera</translation>
        </message>
        <message>
            <source>Tracking result:

stopped before a camera path was solved</source>
            <translation>Tracking-Ergebnis:

angehalten, bevor ein Kamerapfad berechnet war</translation>
        </message>
        <message>
            <source>Tracking result:

stopped with quality </source>
            <translation>Tracking-Ergebnis:

angehalten mit Qualität </translation>
        </message>
        <message>
            <source>Tracking result:

finished with a partial result, quality </source>
            <translation>Tracking-Ergebnis:

beendet mit einem Teilergebnis, Qualität </translation>
        </message>
        <message>
            <source>Tracking result:

stopped without a quality figure</source>
            <translation>Tracking-Ergebnis:

angehalten ohne Qualitätswert</translation>
        </message>
        <message>
            <source>Tracking result:

finished without a quality figure</source>
            <translation>Tracking-Ergebnis:

beendet ohne Qualitätswert</translation>
        </message>
        <message>
            <source>Tracking result:

finished with a partial result, without a quality figure</source>
            <translation>Tracking-Ergebnis:

beendet mit einem Teilergebnis, ohne Qualitätswert</translation>
        </message>
        <message>
            <source> (RMSE %1.%2 px)</source>
            <translation> (RMSE %1,%2 Pixel)</translation>
        </message>
        <message>
            <source>frame %1 is not part of the solved camera path</source>
            <translation>Bild %1 gehört nicht zum berechneten Kamerapfad</translation>
        </message>
        <message>
            <source>frames %1 are not part of the solved camera path</source>
            <translation>Bilder %1 gehören nicht zum berechneten Kamerapfad</translation>
        </message>
        <message>
            <source>the result is split: %1 of those frames belong to an earlier reconstruction that is not aligned with the solved path; the exports hold their cameras as they were</source>
            <translation>das Ergebnis ist geteilt: %1 dieser Bilder gehören zu einer früheren Rekonstruktion, die nicht am berechneten Pfad ausgerichtet ist; die Exporte enthalten ihre Kameras unverändert</translation>
        </message>
        <message>
            <source>the result is split: %1 of those frames belong to an earlier reconstruction that is not aligned with the solved path; the exports hold their cameras as they were, and the initial placeholder camera for the other %2</source>
            <translation>das Ergebnis ist geteilt: %1 dieser Bilder gehören zu einer früheren Rekonstruktion, die nicht am berechneten Pfad ausgerichtet ist; die Exporte enthalten ihre Kameras unverändert und für die übrigen %2 die anfängliche Platzhalter-Kamera</translation>
        </message>
        <message>
            <source>Tracking</source>
            <translation>Tracking</translation>
        </message>
        <message>
            <source>Export All Frames</source>
            <translation>Alle Bilder exportieren</translation>
        </message>
        <message>
            <source>Export Frames %1 Only</source>
            <translation>Nur Bilder %1 exportieren</translation>
        </message>
        <message>
            <source>; </source>
            <translation>; </translation>
        </message>
        <message>
            <source>cannot be opened: %1</source>
            <translation>kann nicht geöffnet werden: %1</translation>
        </message>
        <message>
            <source>cannot be opened as a picture</source>
            <translation>kann nicht als Bild geöffnet werden</translation>
        </message>
        <message>
            <source>is an empty file (%1 bytes)</source>
            <translation>ist eine leere Datei (%1 Byte)</translation>
        </message>
        <message>
            <source>is a folder, not a picture</source>
            <translation>ist ein Ordner, kein Bild</translation>
        </message>
        <message>
            <source>is not a regular file (a device, pipe or socket)</source>
            <translation>ist keine gewöhnliche Datei (ein Gerät, eine Pipe oder ein Socket)</translation>
        </message>
        <message>
            <source>has no picture size</source>
            <translation>hat keine Bildgröße</translation>
        </message>
        <message>
            <source>ends at row %1 of %2</source>
            <translation>endet bei Zeile %1 von %2</translation>
        </message>
        <message>
            <source>holds %1 frames</source>
            <translation>enthält %1 Bilder</translation>
        </message>
        <message>
            <source>cannot be decoded</source>
            <translation>kann nicht dekodiert werden</translation>
        </message>
        <message>
            <source>is %1 x %2, not the sequence's size</source>
            <translation>ist %1 x %2, nicht die Größe der Sequenz</translation>
        </message>
        <message>
            <source>is %1 x %2, not the sequence's %3 x %4</source>
            <translation>ist %1 x %2, nicht %3 x %4 wie die Sequenz</translation>
        </message>
        <message>
            <source>frame %1 could not be read during the run (&quot;%2&quot; %3); it was left out of the run, and the exports hold no camera for it</source>
            <translation>Bild %1 konnte während des Laufs nicht gelesen werden („%2“ %3); es wurde aus dem Lauf genommen, und die Exporte enthalten keine Kamera dafür</translation>
        </message>
        <message>
            <source>frames %1 could not be read during the run (&quot;%2&quot; %3); they were left out of the run, and the exports hold no camera for them</source>
            <translation>Bilder %1 konnten während des Laufs nicht gelesen werden („%2“ %3); sie wurden aus dem Lauf genommen, und die Exporte enthalten keine Kameras dafür</translation>
        </message>
        <message>
            <source>frame %1 cannot be read (&quot;%2&quot; %3); it was left out of the run, and the exports hold no camera for it</source>
            <translation>Bild %1 kann nicht gelesen werden („%2“ %3); es wurde aus dem Lauf genommen, und die Exporte enthalten keine Kamera dafür</translation>
        </message>
        <message>
            <source>frames %1 cannot be read (&quot;%2&quot; %3); they were left out of the run, and the exports hold no camera for them</source>
            <translation>Bilder %1 können nicht gelesen werden („%2“ %3); sie wurden aus dem Lauf genommen, und die Exporte enthalten keine Kameras dafür</translation>
        </message>
        <message>
            <source>frame %1 could not be tracked (no feature of the frames around it is found in it); it was left out of the run, and the exports hold no camera for it</source>
            <translation>Bild %1 konnte nicht verfolgt werden (kein Merkmal der Bilder um es herum wird darin gefunden); es wurde aus dem Lauf genommen, und die Exporte enthalten keine Kamera dafür</translation>
        </message>
        <message>
            <source>frames %1 could not be tracked (no feature of the frames around them is found in them); they were left out of the run, and the exports hold no camera for them</source>
            <translation>Bilder %1 konnten nicht verfolgt werden (kein Merkmal der Bilder um sie herum wird darin gefunden); sie wurden aus dem Lauf genommen, und die Exporte enthalten keine Kameras dafür</translation>
        </message>
        <message>
            <source>Save Text File</source>
            <translation>Textdatei speichern</translation>
        </message>
        <message>
            <source>Text Files (*.txt);;All Files (*)</source>
            <translation>Textdateien (*.txt);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save 3ds MAXScript File</source>
            <translation>3ds-MAXScript-Datei speichern</translation>
        </message>
        <message>
            <source>3ds MAXScript Files (*.ms);;All Files (*)</source>
            <translation>3ds-MAXScript-Dateien (*.ms);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Maya Script File</source>
            <translation>Maya-Skriptdatei speichern</translation>
        </message>
        <message>
            <source>Maya Script Files (*.ma);;All Files (*)</source>
            <translation>Maya-Skriptdateien (*.ma);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Blender Python File 2.4x</source>
            <translation>Blender-Python-Datei 2.4x speichern</translation>
        </message>
        <message>
            <source>Blender Python Files (*.py);;All Files (*)</source>
            <translation>Blender-Python-Dateien (*.py);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Blender Python File 2.5x</source>
            <translation>Blender-Python-Datei 2.5x speichern</translation>
        </message>
        <message>
            <source>Save Blender Python File 2.61</source>
            <translation>Blender-Python-Datei 2.61 speichern</translation>
        </message>
        <message>
            <source>Save LightWave File</source>
            <translation>LightWave-Datei speichern</translation>
        </message>
        <message>
            <source>LightWave Files (*.lws);;All Files (*)</source>
            <translation>LightWave-Dateien (*.lws);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Softimage XSI File</source>
            <translation>Softimage-XSI-Datei speichern</translation>
        </message>
        <message>
            <source>Softimage XSI Files (*.xsi);;All Files (*)</source>
            <translation>Softimage-XSI-Dateien (*.xsi);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Collada File</source>
            <translation>Collada-Datei speichern</translation>
        </message>
        <message>
            <source>Collada Files (*.dae);;All Files (*)</source>
            <translation>Collada-Dateien (*.dae);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Houdini Clip File</source>
            <translation>Houdini-Clip-Datei speichern</translation>
        </message>
        <message>
            <source>Houdini Clip Files (*.clip);;All Files (*)</source>
            <translation>Houdini-Clip-Dateien (*.clip);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Houdini Script File</source>
            <translation>Houdini-Skriptdatei speichern</translation>
        </message>
        <message>
            <source>Houdini Script Files (*.cmd);;All Files (*)</source>
            <translation>Houdini-Skriptdateien (*.cmd);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Modo Script File</source>
            <translation>Modo-Skriptdatei speichern</translation>
        </message>
        <message>
            <source>Modo Script Files (*.pl);;All Files (*)</source>
            <translation>Modo-Skriptdateien (*.pl);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save After Effects 2D File</source>
            <translation>After-Effects-2D-Datei speichern</translation>
        </message>
        <message>
            <source>After Effects 2D Files (*.txt);;All Files (*)</source>
            <translation>After-Effects-2D-Dateien (*.txt);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Pelmar FPoint2D File</source>
            <translation>Pelmar-FPoint2D-Datei speichern</translation>
        </message>
        <message>
            <source>Kalvex ft2d Files (*.ft2d);;All Files (*)</source>
            <translation>Kalvex-ft2d-Dateien (*.ft2d);;Alle Dateien (*)</translation>
        </message>
        <message>
            <source>Save Kalvex ft2d File</source>
            <translation>Kalvex-ft2d-Datei speichern</translation>
        </message>
        <message>
            <source>Error</source>
            <translation>Fehler</translation>
        </message>
        <message>
            <source>The format (export type %1) is not supported.</source>
            <translation>Das Format (Exporttyp %1) wird nicht unterstützt.</translation>
        </message>
        <message>
            <source>Export failed: &quot;%1&quot;

%2</source>
            <translation>Export fehlgeschlagen: „%1“

%2</translation>
        </message>
        <message>
            <source>Export</source>
            <translation>Export</translation>
        </message>
        <message>
            <source>There is no solved camera path to export: track the sequence first (page &quot;4. Tracking&quot;).

The 2D exports do not need one.</source>
            <translation>Es gibt keinen berechneten Kamerapfad zum Exportieren: tracken Sie die Sequenz zuerst (Seite „4. Tracking“).

Die 2D-Exporte brauchen keinen.</translation>
        </message>
        <message>
            <source>Please select any FeaturePoint you want to export!</source>
            <translation>Bitte wählen Sie den Merkmalspunkt, den Sie exportieren möchten!</translation>
        </message>
        <message>
            <source>New Mask</source>
            <translation>Neue Maske</translation>
        </message>
        <message>
            <source>Project data will be lost, do you want to continue?</source>
            <translation>Projektdaten gehen verloren. Möchten Sie fortfahren?</translation>
        </message>
        <message>
            <source>Close Mask</source>
            <translation>Maske schließen</translation>
        </message>
        <message>
            <source>Frames are numbered as on the time bar, from 0 in the order the files were loaded: frame 0 is the file &quot;%1&quot;.</source>
            <translation>Die Bilder sind wie in der Zeitleiste nummeriert, ab 0 in der Reihenfolge, in der die Dateien geladen wurden: Bild 0 ist die Datei „%1“.</translation>
        </message>
        <message>
            <source>This changes the sequence settings.
Current estimated camera tracking results will be deleted!</source>
            <translation>Dies ändert die Sequenzeinstellungen.
Die bisher berechneten Tracking-Ergebnisse werden gelöscht!</translation>
        </message>
        <message>
            <source>This changes the frame aspect of the solved cameras.
Their film back and their focal length in mm change with it; the camera path stays.</source>
            <translation>Dies ändert das Seitenverhältnis der berechneten Kameras.
Ihr Filmformat und ihre Brennweite in mm ändern sich mit; der Kamerapfad bleibt.</translation>
        </message>
        <message>
            <source>Current feature points will be lost</source>
            <translation>Die aktuellen Merkmalspunkte gehen verloren</translation>
        </message>
        <message>
            <source>Do you want to continue?</source>
            <translation>Möchten Sie fortfahren?</translation>
        </message>
        <message>
            <source>is a folder</source>
            <translation>ist ein Ordner</translation>
        </message>
        <message>
            <source>is not named</source>
            <translation>hat keinen Namen</translation>
        </message>
        <message>
            <source>is larger than %1 MB</source>
            <translation>ist größer als %1 MB</translation>
        </message>
        <message>
            <source>holds a NUL byte on line %1: not a text list of file names</source>
            <translation>enthält in Zeile %1 ein NUL-Byte: keine Textliste von Dateinamen</translation>
        </message>
        <message>
            <source>names no frame (only comments and blank lines)</source>
            <translation>nennt kein Bild (nur Kommentare und Leerzeilen)</translation>
        </message>
        <message>
            <source>no entry of the list file can be opened as a picture</source>
            <translation>kein Eintrag der Listendatei lässt sich als Bild öffnen</translation>
        </message>
            <message>
            <source>%1 of %2 frames</source>
            <translation>%1 von %2 Bildern</translation>
        </message>
        <message>
            <source>Keep Earlier Path</source>
            <translation>Früheren Pfad behalten</translation>
        </message>
        <message>
            <source>Use This Result</source>
            <translation>Dieses Ergebnis verwenden</translation>
        </message>
        <message>
            <source>No feature point was found in the frames.</source>
            <translation>In den Bildern wurde kein Merkmalspunkt gefunden.</translation>
        </message>
        <message>
            <source>Too few feature points were found to follow from frame to frame and solve a camera path (at most %1 in a frame, %2 needed).</source>
            <translation>Es wurden zu wenige Merkmalspunkte gefunden, um sie von Bild zu Bild zu verfolgen und einen Kamerapfad zu berechnen (höchstens %1 in einem Bild, %2 nötig).</translation>
        </message>
        <message>
            <source>Feature points were found (up to %1 in a frame), but too few could be followed from frame to frame to solve a camera path (at most %2 in a frame, %3 needed). The picture may change too much from one frame to the next: noise or grain, flicker, a cut or very fast motion.

What you can do: remove the noise or flicker from the frames before tracking, track the part of the shot before or after a cut, or place feature points by hand in manual tracking; then track again.</source>
            <translation>Es wurden Merkmalspunkte gefunden (bis zu %1 in einem Bild), aber zu wenige konnten von Bild zu Bild verfolgt werden, um einen Kamerapfad zu berechnen (höchstens %2 in einem Bild, %3 nötig). Das Bild ändert sich vielleicht zu stark von einem Bild zum nächsten: Rauschen oder Korn, Flackern, ein Schnitt oder sehr schnelle Bewegung.

Was Sie tun können: Rauschen oder Flackern vor dem Tracken aus den Bildern entfernen, den Teil der Aufnahme vor oder nach einem Schnitt tracken oder Merkmalspunkte im manuellen Tracking von Hand setzen; dann erneut tracken.</translation>
        </message>
        <message>
            <source>The frames may be too plain, too dark or too blurred, or the mask may cover too much of them.

What you can do: raise &quot;Max.&quot;, &quot;Density&quot; or &quot;Sensitivity&quot; under Feature Tracking on this page and check them with &quot;Preview&quot;, make the mask smaller, or place feature points by hand in manual tracking; then track again.</source>
            <translation>Die Bilder sind vielleicht zu gleichförmig, zu dunkel oder zu unscharf, oder die Maske verdeckt zu viel von ihnen.

Was Sie tun können: &quot;Max.&quot;, &quot;Dichte&quot; oder &quot;Empfindlichkeit&quot; unter Merkmalsverfolgung auf dieser Seite erhöhen und mit &quot;Vorschau&quot; prüfen, die Maske verkleinern oder Merkmalspunkte im manuellen Tracking von Hand setzen; dann erneut tracken.</translation>
        </message>
        <message>
            <source>Feature points were followed from frame to frame (up to %1 in a frame), but no camera path could be solved from them: the camera may move too little, or only turn.

What you can do: if the camera only turns on its tripod, choose &quot;Pure Rotation&quot; under Camera Motion on this page; otherwise choose the key frames by hand (Keyframe selection mode &quot;Manual&quot;) where the camera has moved most, or track a part of the shot where it travels; then track again.</source>
            <translation>Merkmalspunkte wurden von Bild zu Bild verfolgt (bis zu %1 in einem Bild), aber aus ihnen ließ sich kein Kamerapfad berechnen: Die Kamera bewegt sich vielleicht zu wenig oder dreht sich nur.

Was Sie tun können: Dreht sich die Kamera nur auf ihrem Stativ, unter Kamerabewegung auf dieser Seite &quot;Reine Rotation&quot; wählen; sonst die Schlüsselbilder von Hand wählen (Schlüsselbilder: &quot;Manuell&quot;), wo sich die Kamera am meisten bewegt hat, oder einen Teil der Aufnahme tracken, in dem sie sich fortbewegt; dann erneut tracken.</translation>
        </message>
        <message>
            <source>This run solved fewer frames than the camera path it replaces, which solved %1.</source>
            <translation>Dieser Lauf hat weniger Bilder berechnet als der Kamerapfad, den er ersetzt; dieser hat %1 berechnet.</translation>
        </message>
        <message>
            <source>This run was stopped; the camera path it replaces solved %1.</source>
            <translation>Dieser Lauf wurde angehalten; der Kamerapfad, den er ersetzt, hat %1 berechnet.</translation>
        </message>
        <message>
            <source>&quot;Keep Earlier Path&quot; puts that camera path back into the project; &quot;Use This Result&quot; keeps this run&apos;s.</source>
            <translation>&quot;Früheren Pfad behalten&quot; setzt diesen Kamerapfad wieder in das Projekt ein; &quot;Dieses Ergebnis verwenden&quot; behält das Ergebnis dieses Laufs.</translation>
        </message>
        <message>
            <source>The camera path solved before this run could not be put back: %1

The project now holds neither that path nor this run&apos;s. Its file, if it was saved, still holds the earlier path: open it again to go on from there.</source>
            <translation>Der vor diesem Lauf berechnete Kamerapfad konnte nicht wieder eingesetzt werden: %1

Das Projekt enthält jetzt weder diesen Pfad noch den dieses Laufs. Seine Datei enthält den früheren Pfad noch, falls sie gespeichert wurde: Öffnen Sie sie erneut, um von dort weiterzumachen.</translation>
        </message>
</context>
    <context>
        <name>qLoadSequenceDialog</name>
        <message>
            <source>The sequence could not be loaded.</source>
            <translation>Die Sequenz konnte nicht geladen werden.</translation>
        </message>
        <message>
            <source>Load Sequence</source>
            <translation>Sequenz laden</translation>
        </message>
        <message>
            <source>Path:</source>
            <translation>Pfad:</translation>
        </message>
        <message>
            <source>Browse</source>
            <translation>Durchsuchen</translation>
        </message>
        <message>
            <source>Properties</source>
            <translation>Eigenschaften</translation>
        </message>
        <message>
            <source>Mask:</source>
            <translation>Maske:</translation>
        </message>
        <message>
            <source>Start:</source>
            <translation>Anfang:</translation>
        </message>
        <message>
            <source>End:</source>
            <translation>Ende:</translation>
        </message>
        <message>
            <source>Only load range</source>
            <translation>Nur Bereich laden</translation>
        </message>
        <message>
            <source>Enable this checkbox, if you only want to load the imges in the given range.</source>
            <translation>Aktivieren Sie dieses Feld, wenn nur die Bilder im angegebenen Bereich geladen werden sollen.</translation>
        </message>
        <message>
            <source>Total:</source>
            <translation>Gesamt:</translation>
        </message>
        <message>
            <source>Interlacing:</source>
            <translation>Zeilensprung:</translation>
        </message>
        <message>
            <source>Change the sequence interlacing mode</source>
            <translation>Zeilensprungverfahren der Sequenz ändern</translation>
        </message>
        <message>
            <source>Preview</source>
            <translation>Vorschau</translation>
        </message>
        <message>
            <source>Progressive</source>
            <translation>Progressiv</translation>
        </message>
        <message>
            <source>Upper Field</source>
            <translation>Oberes Halbbild</translation>
        </message>
        <message>
            <source>Lower Field</source>
            <translation>Unteres Halbbild</translation>
        </message>
        <message>
            <source>Both Fields (upper first)</source>
            <translation>Beide Halbbilder (oberes zuerst)</translation>
        </message>
        <message>
            <source>Both Fields (lower first)</source>
            <translation>Beide Halbbilder (unteres zuerst)</translation>
        </message>
        <message>
            <source>No preview image available!</source>
            <translation>Kein Vorschaubild verfügbar!</translation>
        </message>
    </context>
    <context>
        <name>qInterfaceLocale</name>
        <message>
            <source>en_US</source>
            <comment>the locale whose decimal sign the interface&apos;s numbers use</comment>
            <translation>de_DE</translation>
        </message>
    </context>
    <context>
        <name>qKalvexMainWindow</name>
        <message>
            <source>%1 fps is not a frame rate a project can hold: the rate lies between %2 and %3 fps.
The frame rate stays %4 fps.</source>
            <translation>%1 fps ist keine Bildrate, die ein Projekt haben kann: die Bildrate liegt zwischen %2 und %3 fps.
Die Bildrate bleibt %4 fps.</translation>
        </message>
    </context>
    <context>
        <name>qTimebar</name>
        <message>
            <source>Once</source>
            <translation>Einmal</translation>
        </message>
        <message>
            <source>Loop</source>
            <translation>Schleife</translation>
        </message>
        <message>
            <source>Bounce</source>
            <translation>Hin und her</translation>
        </message>
        <message>
            <source>x0.1</source>
            <translation>x0.1</translation>
        </message>
        <message>
            <source>x0.2</source>
            <translation>x0.2</translation>
        </message>
        <message>
            <source>x0.4</source>
            <translation>x0.4</translation>
        </message>
        <message>
            <source>x0.8</source>
            <translation>x0.8</translation>
        </message>
        <message>
            <source>x1.0</source>
            <translation>x1.0</translation>
        </message>
        <message>
            <source>x2.0</source>
            <translation>x2.0</translation>
        </message>
        <message>
            <source>x4.0</source>
            <translation>x4.0</translation>
        </message>
        <message>
            <source>x8.0</source>
            <translation>x8.0</translation>
        </message>
    </context>
    <context>
        <name>qTimeline</name>
        <message>
            <source>Reset</source>
            <translation>Zurücksetzen</translation>
        </message>
        <message>
            <source>Reset the time line</source>
            <translation>Zeitleiste zurücksetzen</translation>
        </message>
    </context>
    <context>
        <name>qViewer</name>
        <message>
            <source>Image:</source>
            <translation>Bild:</translation>
        </message>
        <message>
            <source>Stop</source>
            <translation>Stopp</translation>
        </message>
        <message>
            <source>Track</source>
            <translation>Verfolgen</translation>
        </message>
        <message>
            <source>Refinement</source>
            <translation>Verfeinerung</translation>
        </message>
        <message>
            <source>Add Reference Line</source>
            <translation>Referenzlinie hinzufügen</translation>
        </message>
        <message>
            <source>Delete All Reference Lines</source>
            <translation>Alle Referenzlinien löschen</translation>
        </message>
        <message>
            <source>Add Object</source>
            <translation>Objekt hinzufügen</translation>
        </message>
        <message>
            <source>Cone</source>
            <translation>Kegel</translation>
        </message>
        <message>
            <source>Cube</source>
            <translation>Würfel</translation>
        </message>
        <message>
            <source>Plane</source>
            <translation>Ebene</translation>
        </message>
        <message>
            <source>Triangle Mesh</source>
            <translation>Dreiecksnetz</translation>
        </message>
        <message>
            <source>Textured Triangle Mesh</source>
            <translation>Texturiertes Dreiecksnetz</translation>
        </message>
        <message>
            <source>New Polygon Mask</source>
            <translation>Neue Polygonmaske</translation>
        </message>
        <message>
            <source>Close Polygon Mask</source>
            <translation>Polygonmaske schließen</translation>
        </message>
        <message>
            <source>Load Images</source>
            <translation>Bilder laden</translation>
        </message>
        <message>
            <source>Load Project</source>
            <translation>Projekt laden</translation>
        </message>
        <message>
            <source>Undo </source>
            <translation>Rückgängig: </translation>
        </message>
        <message>
            <source>Redo </source>
            <translation>Wiederholen: </translation>
        </message>
        <message>
            <source>Reset View</source>
            <translation>Ansicht zurücksetzen</translation>
        </message>
        <message>
            <source>Reset the viewport</source>
            <translation>Die Ansicht zurücksetzen</translation>
        </message>
        <message>
            <source>Deselect All</source>
            <translation>Auswahl aufheben</translation>
        </message>
        <message>
            <source>Deselects all currently selected objects</source>
            <translation>Hebt die Auswahl aller Objekte auf</translation>
        </message>
        <message>
            <source>Move Orbit Center to</source>
            <translation>Drehzentrum verschieben nach</translation>
        </message>
        <message>
            <source>Selection</source>
            <translation>Auswahl</translation>
        </message>
        <message>
            <source>Origin</source>
            <translation>Ursprung</translation>
        </message>
        <message>
            <source>Camera Position</source>
            <translation>Kameraposition</translation>
        </message>
    </context>
    <context>
        <name>QObject</name>
        <message>
            <source>unknown</source>
            <translation>unbekannt</translation>
        </message>
        <message>
            <source>Create Polygon Object</source>
            <translation>Polygonobjekt anlegen</translation>
        </message>
        <message>
            <source>Move Polygon Object</source>
            <translation>Polygonobjekt verschieben</translation>
        </message>
        <message>
            <source>Delete Polygon Object</source>
            <translation>Polygonobjekt löschen</translation>
        </message>
        <message>
            <source>Scene transform</source>
            <translation>Szenentransformation</translation>
        </message>
        <message>
            <source>Delete 3D points</source>
            <translation>3D-Punkte löschen</translation>
        </message>
        <message>
            <source>Move ground grid</source>
            <translation>Bodengitter verschieben</translation>
        </message>
        <message>
            <source>Move scene</source>
            <translation>Szene verschieben</translation>
        </message>
        <message>
            <source>Remove feature tracks</source>
            <translation>Merkmalsspuren entfernen</translation>
        </message>
        <message>
            <source>3D export</source>
            <translation>3D-Export</translation>
        </message>
        <message>
            <source>Refine</source>
            <translation>Verfeinern</translation>
        </message>
    </context>
    <context>
        <name>qFileProblem</name>
        <message>
            <source>No such file or directory</source>
            <translation>Datei oder Verzeichnis nicht gefunden</translation>
        </message>
        <message>
            <source>Permission denied</source>
            <translation>Keine Berechtigung</translation>
        </message>
        <message>
            <source>Operation not permitted (the file or folder may be locked against changes)</source>
            <translation>Vorgang nicht zulässig (die Datei oder der Ordner ist vielleicht gegen Änderungen gesperrt)</translation>
        </message>
        <message>
            <source>Too many levels of symbolic links (the links lead round in a circle)</source>
            <translation>Zu viele Ebenen symbolischer Links (die Links führen im Kreis)</translation>
        </message>
        <message>
            <source>No space left on device</source>
            <translation>Kein Speicherplatz mehr auf dem Gerät</translation>
        </message>
        <message>
            <source>Disk quota exceeded</source>
            <translation>Speicherkontingent überschritten</translation>
        </message>
        <message>
            <source>Read-only file system</source>
            <translation>Dateisystem nur lesbar</translation>
        </message>
        <message>
            <source>Is a directory</source>
            <translation>Ist ein Verzeichnis</translation>
        </message>
        <message>
            <source>Not a directory</source>
            <translation>Ist kein Verzeichnis</translation>
        </message>
        <message>
            <source>File name too long</source>
            <translation>Dateiname zu lang</translation>
        </message>
        <message>
            <source>File too large</source>
            <translation>Datei zu groß</translation>
        </message>
        <message>
            <source>Input/output error</source>
            <translation>Ein-/Ausgabefehler</translation>
        </message>
        <message>
            <source>File exists</source>
            <translation>Datei existiert bereits</translation>
        </message>
        <message>
            <source>Device or resource busy</source>
            <translation>Gerät oder Ressource belegt</translation>
        </message>
        <message>
            <source>Too many open files</source>
            <translation>Zu viele offene Dateien</translation>
        </message>
        <message>
            <source>Too many open files in system</source>
            <translation>Zu viele offene Dateien im System</translation>
        </message>
        <message>
            <source>No such device or address</source>
            <translation>Gerät oder Adresse nicht gefunden</translation>
        </message>
        <message>
            <source>No such device</source>
            <translation>Gerät nicht gefunden</translation>
        </message>
        <message>
            <source>Invalid argument</source>
            <translation>Ungültiges Argument</translation>
        </message>
        <message>
            <source>Cannot allocate memory</source>
            <translation>Speicher kann nicht zugeteilt werden</translation>
        </message>
        <message>
            <source>Text file busy</source>
            <translation>Programmdatei wird verwendet</translation>
        </message>
        <message>
            <source>Invalid cross-device link</source>
            <translation>Ungültiger Link über Gerätegrenzen hinweg</translation>
        </message>
        <message>
            <source>cannot be read: %1</source>
            <translation>kann nicht gelesen werden: %1</translation>
        </message>
        <message>
            <source>the list file %1</source>
            <translation>die Listendatei %1</translation>
        </message>
        <message>
            <source>none of the %1 frames can be opened as a picture (&quot;%2&quot; %3)</source>
            <translation>keines der %1 Bilder lässt sich als Bild öffnen („%2“ %3)</translation>
        </message>
        <message>
            <source>&quot;%1&quot; holds %2 frames, but it is one entry of a list of %3; a list names one picture per entry (&quot;%1:000000&quot; names one frame of it), or one file of frames alone</source>
            <translation>„%1“ enthält %2 Bilder, ist aber ein Eintrag einer Liste von %3; eine Liste nennt je Eintrag ein Bild („%1:000000“ nennt ein Bild daraus) oder allein eine Datei mit Bildern</translation>
        </message>
        <message>
            <source>Writing the file failed: %1.</source>
            <translation>Das Schreiben der Datei ist fehlgeschlagen: %1.</translation>
        </message>
        <message>
            <source>Writing the file failed.</source>
            <translation>Das Schreiben der Datei ist fehlgeschlagen.</translation>
        </message>
        <message>
            <source>The earlier file could not be read, to be kept aside while it is overwritten, so it is left as it was: %1.</source>
            <translation>Die frühere Datei ließ sich nicht lesen, um sie während des Überschreibens beiseitezulegen; sie bleibt daher, wie sie war: %1.</translation>
        </message>
        <message>
            <source>No room could be reserved for the new file, so the earlier file is left as it was: %1.</source>
            <translation>Für die neue Datei ließ sich kein Platz reservieren; die frühere Datei bleibt daher, wie sie war: %1.</translation>
        </message>
        <message>
            <source>The earlier file is kept in memory while it is overwritten, and its %1 MB are more than the %2 MB that can be spared now (%3 MB are free, of which %4 MB are left to the rest of the program), so it is left as it was.</source>
            <translation>Die frühere Datei wird während des Überschreibens im Speicher gehalten, und ihre %1 MB sind mehr als die %2 MB, die jetzt entbehrt werden können (%3 MB sind frei, davon bleiben %4 MB dem übrigen Programm); sie bleibt daher, wie sie war.</translation>
        </message>
        <message>
            <source>The earlier file is kept in memory while it is overwritten, and its %1 MB could not be had, so it is left as it was: %2.</source>
            <translation>Die frühere Datei wird während des Überschreibens im Speicher gehalten, und ihre %1 MB waren nicht zu bekommen; sie bleibt daher, wie sie war: %2.</translation>
        </message>
        <message>
            <source>No file can be made in the folder &quot;%1&quot;: %2.</source>
            <translation>Im Ordner „%1“ kann keine Datei angelegt werden: %2.</translation>
        </message>
        <message>
            <source>&quot;%1&quot; is a link into the folder &quot;%2&quot;, where no file can be made: %3.</source>
            <translation>„%1“ ist ein Link in den Ordner „%2“, in dem keine Datei angelegt werden kann: %3.</translation>
        </message>
        <message>
            <source>&quot;%1&quot; is a link to &quot;%2&quot;, which cannot be written: %3.</source>
            <translation>„%1“ ist ein Link auf „%2“, das nicht geschrieben werden kann: %3.</translation>
        </message>
        <message>
            <source>The file cannot be written: %1.</source>
            <translation>Die Datei kann nicht geschrieben werden: %1.</translation>
        </message>
        <message>
            <source>cannot be opened</source>
            <translation>kann nicht geöffnet werden</translation>
        </message>
        <message>
            <source>is a folder, not a project file</source>
            <translation>ist ein Ordner, keine Projektdatei</translation>
        </message>
        <message>
            <source>is larger than 4 GB, and no project file is that large</source>
            <translation>ist größer als 4 GB, und keine Projektdatei ist so groß</translation>
        </message>
        <message>
            <source>is not a Kalvex project: a project file begins with &quot;KLXP&quot;</source>
            <translation>ist kein Kalvex-Projekt: eine Projektdatei beginnt mit „KLXP“</translation>
        </message>
        <message>
            <source>is a project of a version this program does not read</source>
            <translation>ist ein Projekt einer Version, die dieses Programm nicht liest</translation>
        </message>
        <message>
            <source>has a damaged project header</source>
            <translation>hat einen beschädigten Projektkopf</translation>
        </message>
        <message>
            <source>ends at line %1, before the project is complete: the file was cut short</source>
            <translation>endet bei Zeile %1, bevor das Projekt vollständig ist: die Datei wurde abgeschnitten</translation>
        </message>
        <message>
            <source>names frames that cannot be loaded</source>
            <translation>nennt Bilder, die nicht geladen werden können</translation>
        </message>
        <message>
            <source>is damaged at line %1 and cannot be read as a project</source>
            <translation>ist bei Zeile %1 beschädigt und kann nicht als Projekt gelesen werden</translation>
        </message>
        <message>
            <source>cannot be read as a project</source>
            <translation>kann nicht als Projekt gelesen werden</translation>
        </message>
    </context>
    <context>
        <name>SolveVerdictWords</name>
        <message>
            <source>the result is rotation-only: no two frames had enough parallax for a free-motion solve, so the exports hold the pure-rotation (tripod) solve: every camera stays at one position and only turns and zooms</source>
            <translation>das Ergebnis ist eine reine Rotation: keine zwei Bilder hatten genug Parallaxe für eine Lösung mit freier Bewegung, daher enthalten die Exporte die Lösung für reine Rotation (Stativ): jede Kamera bleibt an einer Position und dreht und zoomt nur</translation>
        </message>
        <message>
            <source>frame %1 is rotation-only: it had too little parallax to the other frames for a free-motion solve, so the exports hold the pure-rotation (tripod) solve for it: its camera stays at one position and only turns and zooms</source>
            <translation>Bild %1 ist eine reine Rotation: es hatte zu wenig Parallaxe zu den anderen Bildern für eine Lösung mit freier Bewegung, daher enthalten die Exporte für dieses Bild die Lösung für reine Rotation (Stativ): seine Kamera bleibt an einer Position und dreht und zoomt nur</translation>
        </message>
        <message>
            <source>frames %1 are rotation-only: no two of them had enough parallax for a free-motion solve, so the exports hold the pure-rotation (tripod) solve for them: their cameras stay at one position and only turn and zoom</source>
            <translation>Bilder %1 sind eine reine Rotation: keine zwei von ihnen hatten genug Parallaxe für eine Lösung mit freier Bewegung, daher enthalten die Exporte für diese Bilder die Lösung für reine Rotation (Stativ): ihre Kameras bleiben an einer Position und drehen und zoomen nur</translation>
        </message>
        <message>
            <source>the camera hardly moved (its tracks move %1.%2 px over the shot, less than the %3.%4 px a solve of its kind needs to tell the focal length and the path from the frames): the frames determine neither the focal length nor the camera's path, and the RMSE says nothing of them: the exports hold a guess</source>
            <translation>die Kamera hat sich kaum bewegt (ihre Spuren bewegen sich über die Aufnahme um %1,%2 Pixel, weniger als die %3,%4 Pixel, die eine Lösung ihrer Art braucht, um die Brennweite und den Pfad aus den Bildern zu bestimmen): die Bilder bestimmen weder die Brennweite noch den Kamerapfad, und der RMSE sagt nichts über sie aus: die Exporte enthalten eine Schätzung</translation>
        </message>
        <message>
            <source>the camera hardly moved (its tracks move %1.%2 px over the shot, less than the %3.%4 px a solve of its kind needs to tell the path from the frames): the frames do not determine the camera's path; the focal length is the one given</source>
            <translation>die Kamera hat sich kaum bewegt (ihre Spuren bewegen sich über die Aufnahme um %1,%2 Pixel, weniger als die %3,%4 Pixel, die eine Lösung ihrer Art braucht, um den Pfad aus den Bildern zu bestimmen): die Bilder bestimmen den Kamerapfad nicht; die Brennweite ist die vorgegebene</translation>
        </message>
        <message>
            <source>the tracks broke off at frame %1: none of the %2 features tracked into it from the frame before is found in it, so the reconstruction started again after it, and the solved path does not reach across it</source>
            <translation>die Spuren rissen bei Bild %1 ab: keines der %2 Merkmale, die aus dem Bild davor in es verfolgt wurden, wird in ihm gefunden, daher begann die Rekonstruktion danach von neuem, und der berechnete Pfad reicht nicht über es hinweg</translation>
        </message>
        <message>
            <source>the tracks broke off at frame %1: only %2 of the %3 features tracked into it from the frame before are found in it, fewer than the tenth the reconstruction needs to go on, so it started again after that frame, and the solved path does not reach across it</source>
            <translation>die Spuren rissen bei Bild %1 ab: nur %2 der %3 Merkmale, die aus dem Bild davor in es verfolgt wurden, werden in ihm gefunden, weniger als das Zehntel, das die Rekonstruktion zum Weitermachen braucht, daher begann sie nach diesem Bild von neuem, und der berechnete Pfad reicht nicht über es hinweg</translation>
        </message>
        <message>
            <source>the tracks broke off at frame %1: only %2 of the %3 features tracked into it from the frame before are found in it, fewer than the %4 a frame needs to join the camera path, so the reconstruction started again after that frame, and the solved path does not reach across it</source>
            <translation>die Spuren rissen bei Bild %1 ab: nur %2 der %3 Merkmale, die aus dem Bild davor in es verfolgt wurden, werden in ihm gefunden, weniger als die %4, die ein Bild braucht, um sich dem Kamerapfad anzuschließen, daher begann die Rekonstruktion nach diesem Bild von neuem, und der berechnete Pfad reicht nicht über es hinweg</translation>
        </message>
        <message>
            <source>the tracks broke off at frame %1: its camera could not be placed from the %2 of the %3 features tracked into it from the frame before that are found in it, so the reconstruction started again after that frame, and the solved path does not reach across it</source>
            <translation>die Spuren rissen bei Bild %1 ab: seine Kamera konnte aus den %2 der %3 Merkmale, die aus dem Bild davor in es verfolgt wurden und in ihm gefunden werden, nicht platziert werden, daher begann die Rekonstruktion nach diesem Bild von neuem, und der berechnete Pfad reicht nicht über es hinweg</translation>
        </message>
        <message>
            <source>the tracks broke off at frame %1: the reconstruction could not go on from the %2 of the %3 features tracked into it from the frame before that are found in it, so it started again after that frame, and the solved path does not reach across it</source>
            <translation>die Spuren rissen bei Bild %1 ab: die Rekonstruktion konnte mit den %2 der %3 Merkmale, die aus dem Bild davor in es verfolgt wurden und in ihm gefunden werden, nicht weitermachen, daher begann sie nach diesem Bild von neuem, und der berechnete Pfad reicht nicht über es hinweg</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks: no free-motion solve from any two frames of the shot explains them, and the pure-rotation (tripod) solve leaves an RMSE of %1.%2 px, more than a camera that only turns leaves; the exports hold that solve, every camera at one position, which is not the camera's path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren passt: keine Lösung mit freier Bewegung aus zwei beliebigen Bildern der Aufnahme erklärt sie, und die Lösung für reine Rotation (Stativ) ergibt einen RMSE von %1,%2 Pixel, mehr als bei einer Kamera, die sich nur dreht; die Exporte enthalten diese Lösung, jede Kamera an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks: the pure-rotation (tripod) solve leaves an RMSE of %1.%2 px, more than a camera that only turns leaves; the exports hold that solve, every camera at one position, which is not the camera's path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren passt: die Lösung für reine Rotation (Stativ) ergibt einen RMSE von %1,%2 Pixel, mehr als bei einer Kamera, die sich nur dreht; die Exporte enthalten diese Lösung, jede Kamera an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks of frames %1: the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px there, more than a camera that only turns leaves; the exports hold that solve for those frames, their cameras at one position, which is not the camera's path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren der Bilder %1 passt: die Lösung für reine Rotation (Stativ) ergibt dort einen RMSE von %2,%3 Pixel, mehr als bei einer Kamera, die sich nur dreht; die Exporte enthalten für diese Bilder diese Lösung, ihre Kameras an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>no camera path was found that fits the tracks of frame %1: the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px there, more than a camera that only turns leaves; the exports hold that solve for it, which is not the camera's path</source>
            <translation>für Bild %1 wurde kein Kamerapfad gefunden, der zu den Spuren passt: die Lösung für reine Rotation (Stativ) ergibt dort einen RMSE von %2,%3 Pixel, mehr als bei einer Kamera, die sich nur dreht; die Exporte enthalten für dieses Bild diese Lösung, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks of frames %1: no free-motion solve from any two of them explains them, and the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px there, more than a camera that only turns leaves; the exports hold that solve for those frames, their cameras at one position, which is not the camera's path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren der Bilder %1 passt: keine Lösung mit freier Bewegung aus zwei beliebigen dieser Bilder erklärt sie, und die Lösung für reine Rotation (Stativ) ergibt dort einen RMSE von %2,%3 Pixel, mehr als bei einer Kamera, die sich nur dreht; die Exporte enthalten für diese Bilder diese Lösung, ihre Kameras an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: its last adjustment, which fits all cameras and points to the tracks together, failed, so the path may be far from the camera's</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: ihre letzte Ausgleichsrechnung, die alle Kameras und Punkte gemeinsam an die Spuren anpasst, ist fehlgeschlagen, daher kann der Pfad weit vom Weg der Kamera entfernt sein</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: it leaves an RMSE of %1.%2 px, more than the tracker's own error leaves on a path that fits, so it may not be the camera's path</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: sie ergibt einen RMSE von %1,%2 Pixel, mehr als der eigene Fehler des Trackers bei einem passenden Pfad ergibt, daher ist er möglicherweise nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the tracks fix the focal length only to more than %1.%2 %, the most the solve vouches for, so another focal length with another path fits them nearly as well</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: die Spuren legen die Brennweite nur auf mehr als %1,%2 % genau fest, mehr als die Lösung verbürgt, daher passt eine andere Brennweite mit einem anderen Pfad fast ebenso gut zu ihnen</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: it is the pure-rotation (tripod) solve, every camera at one position, and its focal length changes over the shot although the lens is taken to keep one; a camera that travels along its view changes the picture as a zoom does, and the frames do not tell the two apart, so the path is the camera&apos;s only if the camera stood and the lens zoomed</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: es ist die Lösung reiner Drehung (Stativ), jede Kamera an einer Position, und ihre Brennweite ändert sich über die Aufnahme, obwohl das Objektiv als eines mit einer Brennweite gilt; eine Kamera, die sich entlang ihrer Blickrichtung bewegt, ändert das Bild wie ein Zoom, und die Bilder unterscheiden beides nicht, daher ist der Pfad nur dann der der Kamera, wenn sie stand und das Objektiv zoomte</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: it is the pure-rotation (tripod) solve, every camera at one position, and the errors it leaves drift alike along tracks that look in nearly one direction, as a camera that travels leaves them, so the camera may have travelled, and the exports hold no travel</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: es ist die Lösung für reine Rotation (Stativ), jede Kamera an einer Position, und die Fehler, die sie lässt, wandern gleich entlang von Spuren, die fast in dieselbe Richtung blicken, wie es eine Kamera hinterlässt, die sich fortbewegt, daher kann sich die Kamera fortbewegt haben, und die Exporte enthalten keine Fortbewegung</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the project does not keep the verdict of the run that made the path, and holds no track to measure the path by</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: das Projekt bewahrt das Urteil des Laufs, der den Pfad ergab, nicht auf und enthält keine Spur, an der sich der Pfad messen ließe</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks: the pure-rotation (tripod) solve leaves an RMSE of %1.%2 px, more than the %3.%4 px a camera that only turns leaves; the exports hold that solve, every camera at one position, which is not the camera&apos;s path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren passt: die Lösung für reine Rotation (Stativ) ergibt einen RMSE von %1,%2 Pixel, mehr als die %3,%4 Pixel bei einer Kamera, die sich nur dreht; die Exporte enthalten diese Lösung, jede Kamera an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks of frames %1: the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px there, more than the %4.%5 px a camera that only turns leaves; the exports hold that solve for those frames, their cameras at one position, which is not the camera&apos;s path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren der Bilder %1 passt: die Lösung für reine Rotation (Stativ) ergibt dort einen RMSE von %2,%3 Pixel, mehr als die %4,%5 Pixel bei einer Kamera, die sich nur dreht; die Exporte enthalten für diese Bilder diese Lösung, ihre Kameras an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks: no free-motion solve from any two frames of the shot explains them, and the pure-rotation (tripod) solve leaves an RMSE of %1.%2 px, more than the %3.%4 px a camera that only turns leaves; the exports hold that solve, every camera at one position, which is not the camera&apos;s path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren passt: keine Lösung mit freier Bewegung aus zwei beliebigen Bildern der Aufnahme erklärt sie, und die Lösung für reine Rotation (Stativ) ergibt einen RMSE von %1,%2 Pixel, mehr als die %3,%4 Pixel bei einer Kamera, die sich nur dreht; die Exporte enthalten diese Lösung, jede Kamera an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>no camera path was found that fits the tracks of frame %1: the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px there, more than the %4.%5 px a camera that only turns leaves; the exports hold that solve for it, which is not the camera&apos;s path</source>
            <translation>für Bild %1 wurde kein Kamerapfad gefunden, der zu den Spuren passt: die Lösung für reine Rotation (Stativ) ergibt dort einen RMSE von %2,%3 Pixel, mehr als die %4,%5 Pixel bei einer Kamera, die sich nur dreht; die Exporte enthalten für dieses Bild diese Lösung, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the camera moved, but no camera path was found that fits the tracks of frames %1: no free-motion solve from any two of them explains them, and the pure-rotation (tripod) solve leaves an RMSE of %2.%3 px there, more than the %4.%5 px a camera that only turns leaves; the exports hold that solve for those frames, their cameras at one position, which is not the camera&apos;s path</source>
            <translation>die Kamera hat sich bewegt, aber es wurde kein Kamerapfad gefunden, der zu den Spuren der Bilder %1 passt: keine Lösung mit freier Bewegung aus zwei beliebigen dieser Bilder erklärt sie, und die Lösung für reine Rotation (Stativ) ergibt dort einen RMSE von %2,%3 Pixel, mehr als die %4,%5 Pixel bei einer Kamera, die sich nur dreht; die Exporte enthalten für diese Bilder diese Lösung, ihre Kameras an einer Position, und das ist nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: %1.%2 % of its cameras could not be placed from the points they see, more than the %3.%4 % a path the solve vouches for may leave out, so the path may be wrong from there on</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: %1,%2 % ihrer Kameras konnten nicht aus den Punkten bestimmt werden, die sie sehen, mehr als die %3,%4 %, die ein Pfad auslassen darf, für den die Lösung einsteht, daher kann der Pfad von dort an falsch sein</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: more than %1.%2 % of its cameras could not be placed from the points they see, so the path may be wrong from there on</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: mehr als %1,%2 % ihrer Kameras konnten nicht aus den Punkten bestimmt werden, die sie sehen, daher kann der Pfad von dort an falsch sein</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: it leaves an RMSE of %1.%2 px, more than the %3.%4 px the tracker&apos;s own error leaves on a path that fits, so it may not be the camera&apos;s path</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: sie ergibt einen RMSE von %1,%2 Pixel, mehr als die %3,%4 Pixel, die der eigene Fehler des Trackers bei einem passenden Pfad ergibt, daher ist er möglicherweise nicht der Kamerapfad</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: to fit, it dropped the points of %1.%2 % of its tracks, which lay behind the cameras, more than the %3.%4 % the solve vouches for, and a path that fits only the tracks it kept may not be the camera&apos;s</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: um zu passen, hat sie die Punkte von %1,%2 % ihrer Spuren verworfen, die hinter den Kameras lagen, mehr als die %3,%4 %, für die die Lösung einsteht, und ein Pfad, der nur zu den behaltenen Spuren passt, ist möglicherweise nicht der Weg der Kamera</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: to fit, it dropped the points of more than %1.%2 % of its tracks, which lay behind the cameras, and a path that fits only the tracks it kept may not be the camera&apos;s</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: um zu passen, hat sie die Punkte von mehr als %1,%2 % ihrer Spuren verworfen, die hinter den Kameras lagen, und ein Pfad, der nur zu den behaltenen Spuren passt, ist möglicherweise nicht der Weg der Kamera</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: solves started from different pairs of frames explain the tracks alike with different paths, whose cameras look up to %1.%2 degrees apart, more than the %3.%4 degrees within which two paths are one, so the frames do not tell which one is the camera&apos;s</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: Lösungen, die von verschiedenen Bildpaaren ausgehen, erklären die Spuren gleich gut mit verschiedenen Pfaden, deren Kameras bis zu %1,%2 Grad auseinander blicken, mehr als die %3,%4 Grad, innerhalb derer zwei Pfade einer sind, daher sagen die Bilder nicht, welcher der Weg der Kamera ist</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: solves started from different pairs of frames explain the tracks alike with different paths, whose focal lengths lie up to %1.%2 % apart, more than the %3.%4 % within which two paths are one, so the frames do not tell which one is the camera&apos;s</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: Lösungen, die von verschiedenen Bildpaaren ausgehen, erklären die Spuren gleich gut mit verschiedenen Pfaden, deren Brennweiten bis zu %1,%2 % auseinander liegen, mehr als die %3,%4 %, innerhalb derer zwei Pfade einer sind, daher sagen die Bilder nicht, welcher der Weg der Kamera ist</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: solves started from different pairs of frames explain the tracks alike with different paths, whose cameras look more than %1.%2 degrees apart or whose focal lengths lie more than %3.%4 % apart, so the frames do not tell which one is the camera&apos;s</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: Lösungen, die von verschiedenen Bildpaaren ausgehen, erklären die Spuren gleich gut mit verschiedenen Pfaden, deren Kameras mehr als %1,%2 Grad auseinander blicken oder deren Brennweiten mehr als %3,%4 % auseinander liegen, daher sagen die Bilder nicht, welcher der Weg der Kamera ist</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the tracks fix the focal length only to %1.%2 %, more than the %3.%4 % the solve vouches for, so another focal length with another path fits them nearly as well</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: die Spuren legen die Brennweite nur auf %1,%2 % genau fest, mehr als die %3,%4 %, für die die Lösung einsteht, daher passt eine andere Brennweite mit einem anderen Pfad fast ebenso gut zu ihnen</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the path explains only %1.%2 % of all the tracks&apos; observations, less than the %3.%4 % a path the solve vouches for explains, so it may fit the tracks it kept rather than the shot</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: der Pfad erklärt nur %1,%2 % aller Beobachtungen der Spuren, weniger als die %3,%4 %, die ein Pfad erklärt, für den die Lösung einsteht, daher passt er möglicherweise eher zu den behaltenen Spuren als zur Aufnahme</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the path explains less than %1.%2 % of all the tracks&apos; observations, so it may fit the tracks it kept rather than the shot</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: der Pfad erklärt weniger als %1,%2 % aller Beobachtungen der Spuren, daher passt er möglicherweise eher zu den behaltenen Spuren als zur Aufnahme</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: it is the pure-rotation (tripod) solve, every camera at one position, and its focal length changes by %1.%2 % over the shot, more than the %3.%4 % a lens that keeps one focal length leaves, as the lens is taken to do; a camera that travels along its view changes the picture as a zoom does, and the frames do not tell the two apart, so the path is the camera&apos;s only if the camera stood and the lens zoomed</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: es ist die Lösung reiner Drehung (Stativ), jede Kamera an einer Position, und ihre Brennweite ändert sich über die Aufnahme um %1,%2 %, mehr als die %3,%4 %, die ein Objektiv mit einer Brennweite ergibt, als das das Objektiv gilt; eine Kamera, die sich entlang ihrer Blickrichtung bewegt, ändert das Bild wie ein Zoom, und die Bilder unterscheiden beides nicht, daher ist der Pfad nur dann der der Kamera, wenn sie stand und das Objektiv zoomte</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the tracks fix the camera&apos;s positions only to %1.%2 % of the path&apos;s length, more than the %3.%4 % the solve vouches for, since it travels little against the depths it sees, and paths that stray from it that far fit them as well</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: die Spuren legen die Positionen der Kamera nur auf %1,%2 % der Pfadlänge genau fest, mehr als die %3,%4 %, für die die Lösung einsteht, da sie sich gegenüber den Tiefen, die sie sieht, wenig bewegt, und Pfade, die so weit von ihm abweichen, passen ebenso gut zu ihnen</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: the tracks fix the camera&apos;s positions only to more than %1.%2 % of the path&apos;s length, since it travels little against the depths it sees, and paths that stray from it that far fit them as well</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: die Spuren legen die Positionen der Kamera nur auf mehr als %1,%2 % der Pfadlänge genau fest, da sie sich gegenüber den Tiefen, die sie sieht, wenig bewegt, und Pfade, die so weit von ihm abweichen, passen ebenso gut zu ihnen</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: only %1 of the starts from pairs of frames came to a path that explains the tracks, fewer than the %2 the solve asks for, and no two of them came to the same path; one start alone can settle on a wrong path that fits the tracks nearly as well</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: nur %1 der Starts von Bildpaaren kamen zu einem Pfad, der die Spuren erklärt, weniger als die %2, die die Lösung verlangt, und keine zwei von ihnen kamen zum selben Pfad; ein Start allein kann bei einem falschen Pfad ankommen, der fast ebenso gut zu den Spuren passt</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: fewer than %1 of the starts from pairs of frames came to a path that explains the tracks, and no two of them came to the same path; one start alone can settle on a wrong path that fits the tracks nearly as well</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: weniger als %1 der Starts von Bildpaaren kamen zu einem Pfad, der die Spuren erklärt, und keine zwei von ihnen kamen zum selben Pfad; ein Start allein kann bei einem falschen Pfad ankommen, der fast ebenso gut zu den Spuren passt</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it: it is the pure-rotation (tripod) solve, every camera at one position, and the errors it leaves drift alike along tracks that look in nearly one direction, as a camera that travels leaves them: neighbouring tracks share %1.%2 % of their drift, more than the %3.%4 % the tracker&apos;s own errors share, so the camera may have travelled, and the exports hold no travel</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen: es ist die Lösung für reine Rotation (Stativ), jede Kamera an einer Position, und die Fehler, die sie lässt, wandern gleich entlang von Spuren, die fast in dieselbe Richtung blicken, wie es eine Kamera hinterlässt, die sich fortbewegt: benachbarte Spuren teilen %1,%2 % ihrer Wanderung, mehr als die %3,%4 %, die die eigenen Fehler des Trackers teilen, daher kann sich die Kamera fortbewegt haben, und die Exporte enthalten keine Fortbewegung</translation>
        </message>
        <message>
            <source>the exports hold a camera path, but the solve cannot vouch for it</source>
            <translation>die Exporte enthalten einen Kamerapfad, aber die Lösung kann nicht für ihn einstehen</translation>
        </message>
    </context>
</TS>
