<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>Arresto di {name}...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>Avvio di {name}...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Connessione a {name}...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>Impossibile arrestare la VM, contattare l&apos;amministratore di sistema.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>Impossibile avviare la VM, contattare l&apos;amministratore di sistema.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>Impossibile arrestare la VM, comunicare all&apos;amministratore di sistema il seguente errore:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>Impossibile avviare la VM, comunicare all&apos;amministratore di sistema il seguente errore:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>Impossibile connettersi alla VM {vmid}:
{error_full}
Il display SPICE è configurato per la VM?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>Impossibile connettersi alla VM {vmid}:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>Impossibile avviare il visualizzatore {viewer}:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>Impossibile leggere lo stato della VM {vmid}:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>Impossibile leggere la configurazione fornita:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>Nessuna sezione `Hosts` definita!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>La sequenza di knock non è un JSON valido, viene ignorata!
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Errore: impossibile analizzare hostpool nella sezione {section}:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>Valore non valido (nascosto) di `{key}` nella sezione `{section}`!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>Valore non valido «{value}» di `{key}` nella sezione `{section}`!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>Nessuna sezione `General` definita!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>Nessun gruppo di host definito! Aggiungere le sezioni `Authentication` e `Hosts`, oppure una sezione `Hosts.{name}` per gruppo.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>{location} non esiste!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>Nessuna configurazione leggibile trovata!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>Impossibile leggere il file di configurazione:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>È indicato --config_type http, ma il parametro --config_location non contiene alcun URL!</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>Impossibile leggere la configurazione dall&apos;URL!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>Debug INI</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>arrestato</translation>
    </message>
    <message>
        <source>running</source>
        <translation>in esecuzione</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>sospensione in corso</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>avvio in corso</translation>
    </message>
    <message>
        <source>State: {state}</source>
        <translation>Stato: {state}</translation>
    </message>
    <message>
        <source>Unable to display list of VMs:
 {error_full}</source>
        <translation>Impossibile visualizzare l&apos;elenco delle VM:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Selezionare il desktop a cui connettersi</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connetti</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Riavvia</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Esci</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>Nessun desktop trovato, rivolgersi all&apos;amministratore di sistema.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>La VM {vmid} non è più disponibile, contattare l&apos;amministratore di sistema.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>{shown} di {total} visualizzati</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Cerca:</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Cerca un desktop</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>L&apos;accesso è scaduto. Accedere di nuovo.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Attendere, autenticazione in corso...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Nome utente o password non validi, riprovare!</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>Impossibile connettersi a un server VDI. Il computer è connesso a Internet?
Dettagli dell&apos;errore: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Gruppo di server:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Nome utente</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>Codice OTP</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Accedi</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annulla</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Reimposta password</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>Impossibile eseguire il comando di reimpostazione della password.

Dettagli dell&apos;errore:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>Impossibile aprire il browser web per l&apos;accesso.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>In attesa dell&apos;accesso nel browser...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>L&apos;accesso è stato annullato.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>Nessun accesso è arrivato dal browser in tempo. Riprovare.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>L&apos;accesso è stato annullato o rifiutato nel browser.
Dettagli dell&apos;errore: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>L&apos;accesso non è stato accettato. Riprovare.
Dettagli dell&apos;errore: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Accedi con {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Messaggio</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Questo messaggio si chiuderà da solo tra {seconds} s</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Configurazione del {time}: server non raggiungibile</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Accesso eseguito</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Accesso annullato</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>Accesso eseguito. Ora è possibile chiudere questa finestra.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>L&apos;accesso non è stato completato. Ora è possibile chiudere questa finestra.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>Nessuna istanza VDI con ID {auto_vmid} trovata!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>virt-viewer non è installato, installarlo da {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>virt-viewer non è installato, installarlo con `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>Il gruppo di host &quot;{group}&quot; accede tramite il browser, cosa che un&apos;esecuzione non presidiata non può fare; assegnargli invece un token API.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Testo di esempio</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Immissione</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Pulsante</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Temi di colore</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Chiudi</translation>
    </message>
</context>
</TS>
