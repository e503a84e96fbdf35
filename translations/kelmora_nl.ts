<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="nl">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>{name} wordt gestopt...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>{name} wordt gestart...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Verbinden met {name}...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>Kan de VM niet stoppen. Neem contact op met uw systeembeheerder.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>Kan de VM niet starten. Neem contact op met uw systeembeheerder.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>Kan de VM niet stoppen. Geef de volgende fout door aan uw systeembeheerder:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>Kan de VM niet starten. Geef de volgende fout door aan uw systeembeheerder:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>Kan geen verbinding maken met VM {vmid}:
{error_full}
Is SPICE-weergave ingesteld voor uw VM?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>Kan geen verbinding maken met VM {vmid}:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>Kan de viewer {viewer} niet starten:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>Kan de status van VM {vmid} niet lezen:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>Kan de opgegeven configuratie niet lezen:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>Geen sectie `Hosts` gedefinieerd!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>De knock-reeks is geen geldige JSON en wordt overgeslagen!
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Fout: hostpool in sectie {section} is niet leesbaar:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>Ongeldige waarde (verborgen) voor `{key}` in sectie `{section}`!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>Ongeldige waarde &quot;{value}&quot; voor `{key}` in sectie `{section}`!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>Geen sectie `General` gedefinieerd!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>Geen hostgroep gedefinieerd! Voeg de secties `Authentication` en `Hosts` toe, of per groep een sectie `Hosts.{name}`.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>{location} bestaat niet!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>Op geen enkele locatie is een leesbare configuratie gevonden!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>Kan het configuratiebestand niet lezen:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>--config_type http is opgegeven, maar --config_location bevat geen URL!</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>Kan de configuratie niet van de URL lezen!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>INI-foutopsporing</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>gestopt</translation>
    </message>
    <message>
        <source>running</source>
        <translation>actief</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>wordt onderbroken</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>wordt gestart</translation>
    </message>
    <message>
        <source>State: {state}</source>
        <translation>Status: {state}</translation>
    </message>
    <message>
        <source>Unable to display list of VMs:
 {error_full}</source>
        <translation>Kan de lijst met VM&apos;s niet weergeven:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Kies het bureaublad om mee te verbinden</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Verbinden</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Opnieuw starten</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Afmelden</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>Geen bureaubladen gevonden. Neem contact op met uw systeembeheerder.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>VM {vmid} is niet meer beschikbaar. Neem contact op met uw systeembeheerder.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>{shown} van {total} getoond</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Zoeken:</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Een bureaublad zoeken</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>Uw aanmelding is verlopen. Meld u opnieuw aan.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Even geduld, bezig met aanmelden...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Ongeldige gebruikersnaam of wachtwoord. Probeer het opnieuw!</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>Kan met geen enkele VDI-server verbinden. Bent u verbonden met internet?
Foutdetails: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Servergroep:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Gebruikersnaam</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Wachtwoord</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>OTP-code</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Aanmelden</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuleren</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Wachtwoord herstellen</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>Kan de opdracht voor wachtwoordherstel niet uitvoeren.

Foutdetails:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>Kan de webbrowser voor het aanmelden niet openen.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>Wachten op aanmelding in de browser...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>Het aanmelden is geannuleerd.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>Er kwam niet op tijd een aanmelding terug uit de browser. Probeer het opnieuw.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>Het aanmelden is in de browser geannuleerd of geweigerd.
Foutdetails: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>De aanmelding is niet geaccepteerd. Probeer het opnieuw.
Foutdetails: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Aanmelden met {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Bericht</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Dit bericht sluit vanzelf over {seconds} s</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Configuratie van {time}: server niet bereikbaar</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Aangemeld</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Aanmelden geannuleerd</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>U bent aangemeld. U kunt dit venster nu sluiten.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>Het aanmelden is niet voltooid. U kunt dit venster nu sluiten.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>Geen VDI-instantie met ID {auto_vmid} gevonden!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>virt-viewer is niet geïnstalleerd. Installeer het via {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>virt-viewer is niet geïnstalleerd. Installeer het met `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>Hostgroep &quot;{group}&quot; meldt zich aan via de browser, wat een onbeheerde uitvoering niet kan; geef de groep in plaats daarvan een API-token.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Voorbeeldtekst</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Invoer</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Knop</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Kleurthema&apos;s</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Sluiten</translation>
    </message>
</context>
</TS>
