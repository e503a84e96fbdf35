<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>Parando {name}...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>Iniciando {name}...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Conectando a {name}...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>Não foi possível parar a VM. Entre em contato com o administrador do sistema.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>Não foi possível iniciar a VM. Entre em contato com o administrador do sistema.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>Não foi possível parar a VM. Informe o seguinte erro ao administrador do sistema:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>Não foi possível iniciar a VM. Informe o seguinte erro ao administrador do sistema:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>Não foi possível conectar à VM {vmid}:
{error_full}
A tela SPICE está configurada na sua VM?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>Não foi possível conectar à VM {vmid}:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>Não foi possível iniciar o visualizador {viewer}:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>Não foi possível ler o estado da VM {vmid}:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>Não foi possível ler a configuração fornecida:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>Nenhuma seção `Hosts` definida!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>A sequência de knock não é um JSON válido e será ignorada!
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Erro: não foi possível analisar hostpool na seção {section}:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>Valor inválido (oculto) de `{key}` na seção `{section}`!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>Valor inválido &quot;{value}&quot; de `{key}` na seção `{section}`!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>Nenhuma seção `General` definida!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>Nenhum grupo de hosts definido! Adicione as seções `Authentication` e `Hosts`, ou uma seção `Hosts.{name}` por grupo.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>{location} não existe!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>Não foi possível ler a configuração em nenhum local!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>Não foi possível ler o arquivo de configuração:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>--config_type http foi definido, mas o parâmetro --config_location não informa nenhuma URL!</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>Não foi possível ler a configuração da URL!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>Depuração INI</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>parado</translation>
    </message>
    <message>
        <source>running</source>
        <translation>em execução</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>suspendendo</translation>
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
        <translation>Não foi possível exibir a lista de VMs:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Selecione a área de trabalho para conectar</translation>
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
        <translation>Sair</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>Nenhuma área de trabalho encontrada. Consulte o administrador do sistema.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>A VM {vmid} não está mais disponível. Entre em contato com o administrador do sistema.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>{shown} de {total} exibidos</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Localizar:</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Localizar uma área de trabalho</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>Seu login expirou. Entre novamente.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Aguarde, autenticando...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Usuário ou senha inválidos. Tente novamente!</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>Não foi possível conectar a nenhum servidor VDI. Você está conectado à Internet?
Detalhes do erro: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Grupo de servidores:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Usuário</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Senha</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>Código OTP</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Entrar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Redefinir senha</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>Não foi possível executar o comando de redefinição de senha.

Detalhes do erro:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>Não foi possível abrir o navegador da web para entrar.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>Aguardando o login no navegador...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>O login foi cancelado.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>Nenhum login voltou do navegador a tempo. Tente novamente.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>O login foi cancelado ou recusado no navegador.
Detalhes do erro: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>O login não foi aceito. Tente novamente.
Detalhes do erro: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Entrar com {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Mensagem</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Esta mensagem se fechará sozinha em {seconds} s</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Configuração de {time}: não foi possível acessar o servidor</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Login efetuado</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Login cancelado</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>Você entrou. Já pode fechar esta janela.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>O login não foi concluído. Já pode fechar esta janela.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>Nenhuma instância VDI com o ID {auto_vmid} foi encontrada!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>O virt-viewer não está instalado. Instale-o a partir de {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>O virt-viewer não está instalado. Instale-o com `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>O grupo de hosts &quot;{group}&quot; entra pelo navegador, o que uma execução autônoma não consegue fazer; atribua a ele um token de API.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Texto de exemplo</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Entrada</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Botão</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Temas de cores</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
</context>
</TS>
