<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>{name} wird gestoppt...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>{name} wird gestartet...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Verbindung mit {name} wird hergestellt...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>Die VM konnte nicht gestoppt werden. Bitte wenden Sie sich an Ihren Systemadministrator.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>Die VM konnte nicht gestartet werden. Bitte wenden Sie sich an Ihren Systemadministrator.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>Die VM konnte nicht gestoppt werden. Bitte nennen Sie Ihrem Systemadministrator diesen Fehler:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>Die VM konnte nicht gestartet werden. Bitte nennen Sie Ihrem Systemadministrator diesen Fehler:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>Keine Verbindung zur VM {vmid} möglich:
{error_full}
Ist für Ihre VM die SPICE-Anzeige eingerichtet?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>Keine Verbindung zur VM {vmid} möglich:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>Das Anzeigeprogramm {viewer} konnte nicht gestartet werden:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>Der Status der VM {vmid} konnte nicht gelesen werden:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>Die angegebene Konfiguration kann nicht gelesen werden:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>Kein Abschnitt `Hosts` definiert!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>Die Knock-Sequenz ist kein gültiges JSON und wird übersprungen!
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Fehler: hostpool im Abschnitt {section} ist nicht lesbar:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>Ungültiger Wert (verborgen) für `{key}` im Abschnitt `{section}`!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>Ungültiger Wert „{value}“ für `{key}` im Abschnitt `{section}`!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>Kein Abschnitt `General` definiert!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>Keine Hostgruppe definiert! Fügen Sie die Abschnitte `Authentication` und `Hosts` hinzu oder je Gruppe einen Abschnitt `Hosts.{name}`.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>{location} existiert nicht!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>An keinem der Speicherorte ist eine lesbare Konfiguration!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>Die Konfigurationsdatei kann nicht gelesen werden:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>--config_type http ist angegeben, aber --config_location nennt keine URL!</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>Die Konfiguration kann nicht von der URL gelesen werden!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>INI-Debug</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>gestoppt</translation>
    </message>
    <message>
        <source>running</source>
        <translation>läuft</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>wird angehalten</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>startet</translation>
    </message>
    <message>
        <source>State: {state}</source>
        <translation>Status: {state}</translation>
    </message>
    <message>
        <source>Unable to display list of VMs:
 {error_full}</source>
        <translation>Die Liste der VMs kann nicht angezeigt werden:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Bitte wählen Sie den Desktop für die Verbindung</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>Keine Desktops gefunden. Bitte wenden Sie sich an Ihren Systemadministrator.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>Die VM {vmid} ist nicht mehr verfügbar. Bitte wenden Sie sich an Ihren Systemadministrator.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>{shown} von {total} angezeigt</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Suchen:</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Desktop suchen</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>Ihre Anmeldung ist abgelaufen. Bitte melden Sie sich erneut an.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Bitte warten, Anmeldung läuft...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Benutzername oder Passwort falsch. Bitte versuchen Sie es erneut!</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>Keine Verbindung zu einem VDI-Server möglich. Besteht eine Internetverbindung?
Fehlerdetails: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Servergruppe:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>OTP-Code</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Passwort zurücksetzen</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>Der Befehl zum Zurücksetzen des Passworts lässt sich nicht ausführen.

Fehlerdetails:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>Der Webbrowser für die Anmeldung konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>Warten auf die Anmeldung im Browser...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>Die Anmeldung wurde abgebrochen.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>Aus dem Browser kam keine Anmeldung rechtzeitig zurück. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>Die Anmeldung wurde im Browser abgebrochen oder abgelehnt.
Fehlerdetails: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>Die Anmeldung wurde nicht angenommen. Bitte versuchen Sie es erneut.
Fehlerdetails: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Anmelden mit {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Diese Meldung schließt sich in {seconds} s von selbst</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Konfiguration vom {time}: Server nicht erreichbar</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Anmeldung abgebrochen</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>Sie sind angemeldet. Sie können dieses Fenster jetzt schließen.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>Die Anmeldung wurde nicht abgeschlossen. Sie können dieses Fenster jetzt schließen.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>Keine VDI-Instanz mit der ID {auto_vmid} gefunden!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>virt-viewer ist nicht installiert. Bitte installieren Sie es von {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>virt-viewer ist nicht installiert. Bitte installieren Sie es mit `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>Die Hostgruppe „{group}“ meldet sich über den Browser an, was ein unbeaufsichtigter Lauf nicht kann; geben Sie ihr stattdessen ein API-Token.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Beispieltext</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Eingabe</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Schaltfläche</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Farbschemata</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
</TS>
