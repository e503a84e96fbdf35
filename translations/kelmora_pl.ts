<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>Zatrzymywanie {name}...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>Uruchamianie {name}...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Łączenie z {name}...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>Nie można zatrzymać maszyny wirtualnej. Skontaktuj się z administratorem systemu.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>Nie można uruchomić maszyny wirtualnej. Skontaktuj się z administratorem systemu.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>Nie można zatrzymać maszyny wirtualnej. Przekaż administratorowi systemu następujący błąd:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>Nie można uruchomić maszyny wirtualnej. Przekaż administratorowi systemu następujący błąd:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>Nie można połączyć się z maszyną wirtualną {vmid}:
{error_full}
Czy maszyna ma skonfigurowany ekran SPICE?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>Nie można połączyć się z maszyną wirtualną {vmid}:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>Nie można uruchomić przeglądarki {viewer}:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>Nie można odczytać stanu maszyny wirtualnej {vmid}:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>Nie można odczytać podanej konfiguracji:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>Nie zdefiniowano sekcji `Hosts`!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>Sekwencja knock nie jest poprawnym JSON-em, pominięto ją!
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Błąd: nie można odczytać hostpool w sekcji {section}:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>Nieprawidłowa wartość (ukryta) klucza `{key}` w sekcji `{section}`!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>Nieprawidłowa wartość „{value}” klucza `{key}` w sekcji `{section}`!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>Nie zdefiniowano sekcji `General`!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>Nie zdefiniowano grupy hostów! Dodaj sekcje `Authentication` i `Hosts` albo sekcję `Hosts.{name}` dla każdej grupy.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>{location} nie istnieje!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>Nie można odczytać konfiguracji z żadnej lokalizacji!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>Nie można odczytać pliku konfiguracyjnego:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>Podano --config_type http, ale parametr --config_location nie zawiera adresu URL!</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>Nie można odczytać konfiguracji z adresu URL!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>Debugowanie INI</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>zatrzymany</translation>
    </message>
    <message>
        <source>running</source>
        <translation>uruchomiony</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>wstrzymywanie</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>uruchamianie</translation>
    </message>
    <message>
        <source>State: {state}</source>
        <translation>Stan: {state}</translation>
    </message>
    <message>
        <source>Unable to display list of VMs:
 {error_full}</source>
        <translation>Nie można wyświetlić listy maszyn wirtualnych:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Wybierz pulpit, z którym chcesz się połączyć</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Połącz</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Uruchom ponownie</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Wyloguj</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>Nie znaleziono żadnych pulpitów. Skontaktuj się z administratorem systemu.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>Maszyna wirtualna {vmid} nie jest już dostępna. Skontaktuj się z administratorem systemu.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>Wyświetlono {shown} z {total}</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Szukaj:</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Szukaj pulpitu</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>Logowanie wygasło. Zaloguj się ponownie.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Proszę czekać, trwa uwierzytelnianie...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Nieprawidłowa nazwa użytkownika lub hasło. Spróbuj ponownie!</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>Nie można połączyć się z żadnym serwerem VDI. Czy masz połączenie z internetem?
Szczegóły błędu: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Grupa serwerów:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Użytkownik</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Hasło</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>Kod OTP</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Zaloguj</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Resetuj hasło</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>Nie można uruchomić polecenia resetowania hasła.

Szczegóły błędu:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>Nie można otworzyć przeglądarki internetowej do logowania.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>Oczekiwanie na logowanie w przeglądarce...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>Logowanie zostało anulowane.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>Logowanie z przeglądarki nie wróciło na czas. Spróbuj ponownie.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>Logowanie zostało anulowane lub odrzucone w przeglądarce.
Szczegóły błędu: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>Logowanie nie zostało przyjęte. Spróbuj ponownie.
Szczegóły błędu: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Zaloguj się przez {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Komunikat</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Ten komunikat zamknie się sam za {seconds} s</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Konfiguracja z {time}: brak połączenia z serwerem</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Zalogowano</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Logowanie anulowane</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>Zalogowano. Możesz teraz zamknąć to okno.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>Logowanie nie zostało zakończone. Możesz teraz zamknąć to okno.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>Nie znaleziono instancji VDI o identyfikatorze {auto_vmid}!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>Brak instalacji virt-viewer. Zainstaluj go ze strony {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>Brak instalacji virt-viewer. Zainstaluj go poleceniem `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>Grupa hostów „{group}” loguje się przez przeglądarkę, czego nienadzorowane uruchomienie nie potrafi; nadaj jej zamiast tego token API.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Przykładowy tekst</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Pole tekstowe</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Przycisk</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Motywy kolorów</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zamknij</translation>
    </message>
</context>
</TS>
