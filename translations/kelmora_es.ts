<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>Deteniendo {name}...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>Iniciando {name}...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Conectando con {name}...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>No se pudo detener la VM. Póngase en contacto con su administrador del sistema.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>No se pudo iniciar la VM. Póngase en contacto con su administrador del sistema.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>No se pudo detener la VM. Facilite a su administrador del sistema el siguiente error:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>No se pudo iniciar la VM. Facilite a su administrador del sistema el siguiente error:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>No se pudo conectar con la VM {vmid}:
{error_full}
¿Tiene su VM configurada la pantalla SPICE?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>No se pudo conectar con la VM {vmid}:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>No se pudo iniciar el visor {viewer}:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>No se pudo leer el estado de la VM {vmid}:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>No se pudo leer la configuración indicada:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>¡No se ha definido ninguna sección `Hosts`!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>La secuencia de knock no es JSON válido; se omite.
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Error: no se pudo analizar hostpool en la sección {section}:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>¡Valor no válido (oculto) de `{key}` en la sección `{section}`!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>¡Valor no válido «{value}» de `{key}` en la sección `{section}`!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>¡No se ha definido ninguna sección `General`!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>¡No se ha definido ningún grupo de hosts! Añada las secciones `Authentication` y `Hosts`, o una sección `Hosts.{name}` por grupo.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>¡{location} no existe!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>¡No se pudo leer la configuración desde ninguna ubicación!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>No se pudo leer el archivo de configuración:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>Se indicó --config_type http, pero el parámetro --config_location no contiene ninguna URL.</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>¡No se pudo leer la configuración desde la URL!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>Depuración INI</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>detenido</translation>
    </message>
    <message>
        <source>running</source>
        <translation>en ejecución</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>suspendiendo</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>iniciando</translation>
    </message>
    <message>
        <source>State: {state}</source>
        <translation>Estado: {state}</translation>
    </message>
    <message>
        <source>Unable to display list of VMs:
 {error_full}</source>
        <translation>No se puede mostrar la lista de VM:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Seleccione el escritorio al que conectarse</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Conectar</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reiniciar</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Cerrar sesión</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>No se encontró ningún escritorio. Consulte con su administrador del sistema.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>La VM {vmid} ya no está disponible. Póngase en contacto con su administrador del sistema.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>{shown} de {total} mostrados</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Buscar:</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Buscar un escritorio</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>Su inicio de sesión ha caducado. Vuelva a iniciar sesión.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Espere, autenticando...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Usuario o contraseña incorrectos. Inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>No se pudo conectar con ningún servidor VDI. ¿Está conectado a Internet?
Detalles del error: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Grupo de servidores:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Usuario</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Contraseña</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>Código OTP</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Iniciar sesión</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Restablecer contraseña</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>No se pudo ejecutar el comando para restablecer la contraseña.

Detalles del error:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>No se pudo abrir el navegador web para iniciar sesión.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>Esperando el inicio de sesión en el navegador...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>Se canceló el inicio de sesión.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>No llegó a tiempo ningún inicio de sesión desde el navegador. Inténtelo de nuevo.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>El inicio de sesión se canceló o se rechazó en el navegador.
Detalles del error: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>No se aceptó el inicio de sesión. Inténtelo de nuevo.
Detalles del error: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Iniciar sesión con {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Mensaje</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Este mensaje se cerrará solo en {seconds} s</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Configuración del {time}: no se pudo contactar con el servidor</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Sesión iniciada</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Inicio de sesión cancelado</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>Ha iniciado sesión. Ya puede cerrar esta ventana.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>El inicio de sesión no terminó. Ya puede cerrar esta ventana.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>¡No se encontró ninguna instancia VDI con el ID {auto_vmid}!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>virt-viewer no está instalado. Instálelo desde {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>virt-viewer no está instalado. Instálelo con `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>El grupo de hosts &quot;{group}&quot; inicia sesión a través del navegador, algo que una ejecución desatendida no puede hacer; asígnele un token de API en su lugar.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Texto de ejemplo</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Entrada</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Botón</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Temas de color</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
</context>
</TS>
