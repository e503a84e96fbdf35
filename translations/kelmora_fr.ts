<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>Actions</name>
    <message>
        <source>Stopping {name}...</source>
        <extracomment>{name} is the desktop&apos;s name as the cluster gives it.</extracomment>
        <translation>Arrêt de {name}...</translation>
    </message>
    <message>
        <source>Starting {name}...</source>
        <translation>Démarrage de {name}...</translation>
    </message>
    <message>
        <source>Connecting to {name}...</source>
        <translation>Connexion à {name}...</translation>
    </message>
    <message>
        <source>Unable to stop VM, please contact your system administrator for assistance</source>
        <translation>Impossible d&apos;arrêter la VM, veuillez contacter votre administrateur système.</translation>
    </message>
    <message>
        <source>Unable to start VM, please contact your system administrator for assistance</source>
        <translation>Impossible de démarrer la VM, veuillez contacter votre administrateur système.</translation>
    </message>
    <message>
        <source>Unable to stop VM, please provide your system administrator with the following error:
 {error_full}</source>
        <extracomment>{error_full} is the failure&apos;s kind and text, shown as they are.</extracomment>
        <translation>Impossible d&apos;arrêter la VM, veuillez transmettre l&apos;erreur suivante à votre administrateur système&#xa0;:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to start VM, please provide your system administrator with the following error:
 {error_full}</source>
        <translation>Impossible de démarrer la VM, veuillez transmettre l&apos;erreur suivante à votre administrateur système&#xa0;:
 {error_full}</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}
Is SPICE display configured for your VM?</source>
        <translation>Impossible de se connecter à la VM {vmid}&#xa0;:
{error_full}
L&apos;affichage SPICE est-il configuré pour votre VM&#xa0;?</translation>
    </message>
    <message>
        <source>Unable to connect to VM {vmid}:
{error_full}</source>
        <translation>Impossible de se connecter à la VM {vmid}&#xa0;:
{error_full}</translation>
    </message>
    <message>
        <source>Unable to start the viewer {viewer}:
{error}</source>
        <extracomment>{viewer} is the viewer&apos;s command, {error} why it could not start.</extracomment>
        <translation>Impossible de lancer la visionneuse {viewer}&#xa0;:
{error}</translation>
    </message>
    <message>
        <source>Unable to read the status of VM {vmid}:
{error}</source>
        <translation>Impossible de lire l&apos;état de la VM {vmid}&#xa0;:
{error}</translation>
    </message>
</context>
<context>
    <name>Configuration</name>
    <message>
        <source>Unable to read supplied configuration:
</source>
        <translation>Impossible de lire la configuration fournie&#xa0;:
</translation>
    </message>
    <message>
        <source>No `Hosts` section defined!</source>
        <translation>Aucune section `Hosts` définie&#xa0;!</translation>
    </message>
    <message>
        <source>Knock sequence not valid JSON, skipping!
{error_full}</source>
        <translation>La séquence de knock n&apos;est pas du JSON valide, elle est ignorée&#xa0;!
{error_full}</translation>
    </message>
    <message>
        <source>Error: could not parse hostpool in section {section}:
{error_full}</source>
        <translation>Erreur&#xa0;: impossible d&apos;analyser hostpool dans la section {section}&#xa0;:
{error_full}</translation>
    </message>
    <message>
        <source>Bad value (hidden) of `{key}` in section `{section}`!
{error}</source>
        <translation>Valeur incorrecte (masquée) pour `{key}` dans la section `{section}`&#xa0;!
{error}</translation>
    </message>
    <message>
        <source>Bad value &quot;{value}&quot; of `{key}` in section `{section}`!
{error_full}</source>
        <extracomment>{value} is the value as written, {error_full} what is wrong with it; both shown as they are.</extracomment>
        <translation>Valeur incorrecte «&#xa0;{value}&#xa0;» pour `{key}` dans la section `{section}`&#xa0;!
{error_full}</translation>
    </message>
    <message>
        <source>No `General` section defined!</source>
        <translation>Aucune section `General` définie&#xa0;!</translation>
    </message>
    <message>
        <source>No host group defined! Add the sections `Authentication` and `Hosts`, or a section `Hosts.{name}` per group.</source>
        <extracomment>The section names are written as they stand in the file; {name} here is part of the section&apos;s name.</extracomment>
        <translation>Aucun groupe d&apos;hôtes défini&#xa0;! Ajoutez les sections `Authentication` et `Hosts`, ou une section `Hosts.{name}` par groupe.</translation>
    </message>
    <message>
        <source>{location} does not exist!</source>
        <translation>{location} n&apos;existe pas&#xa0;!</translation>
    </message>
    <message>
        <source>Unable to read supplied configuration from any location!</source>
        <translation>Aucune configuration lisible n&apos;a été trouvée&#xa0;!</translation>
    </message>
    <message>
        <source>Unable to read configuration file:
{error_full}</source>
        <translation>Impossible de lire le fichier de configuration&#xa0;:
{error_full}</translation>
    </message>
    <message>
        <source>--config_type http defined, yet no URL provided in --config_location parameter!</source>
        <translation>--config_type http est indiqué, mais le paramètre --config_location ne donne aucune URL&#xa0;!</translation>
    </message>
    <message>
        <source>Unable to read configuration from URL!
</source>
        <extracomment>The failure&apos;s own text follows on the next line, as it is.</extracomment>
        <translation>Impossible de lire la configuration depuis l&apos;URL&#xa0;!
</translation>
    </message>
</context>
<context>
    <name>Debug</name>
    <message>
        <source>INI debug</source>
        <translation>Débogage INI</translation>
    </message>
</context>
<context>
    <name>DesktopList</name>
    <message>
        <source>stopped</source>
        <translation>arrêté</translation>
    </message>
    <message>
        <source>running</source>
        <translation>en cours d&apos;exécution</translation>
    </message>
    <message>
        <source>suspending</source>
        <translation>mise en veille</translation>
    </message>
    <message>
        <source>starting</source>
        <translation>démarrage</translation>
    </message>
    <message>
        <source>State: {state}</source>
        <translation>État&#xa0;: {state}</translation>
    </message>
    <message>
        <source>Unable to display list of VMs:
 {error_full}</source>
        <translation>Impossible d&apos;afficher la liste des VM&#xa0;:
 {error_full}</translation>
    </message>
    <message>
        <source>Please select a desktop instance to connect to</source>
        <translation>Choisissez le bureau auquel vous connecter</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Connecter</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Redémarrer</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Se déconnecter</translation>
    </message>
    <message>
        <source>No desktop instances found, please consult with your system administrator</source>
        <translation>Aucun bureau trouvé, veuillez consulter votre administrateur système.</translation>
    </message>
    <message>
        <source>VM {vmid} no longer availble, please contact your system administrator</source>
        <translation>La VM {vmid} n&apos;est plus disponible, veuillez contacter votre administrateur système.</translation>
    </message>
    <message>
        <source>{shown} of {total} shown</source>
        <extracomment>{shown} desktops of the {total} in the list are shown by the find line.</extracomment>
        <translation>{shown} sur {total} affichés</translation>
    </message>
    <message>
        <source>Find:</source>
        <translation>Rechercher :</translation>
    </message>
    <message>
        <source>Find a desktop</source>
        <translation>Rechercher un bureau</translation>
    </message>
    <message>
        <source>Your sign-in has expired, please sign in again.</source>
        <translation>Votre connexion a expiré. Veuillez vous reconnecter.</translation>
    </message>
</context>
<context>
    <name>Login</name>
    <message>
        <source>Please wait, authenticating...</source>
        <translation>Veuillez patienter, authentification en cours...</translation>
    </message>
    <message>
        <source>Invalid username and/or password, please try again!</source>
        <translation>Nom d&apos;utilisateur ou mot de passe incorrect, veuillez réessayer&#xa0;!</translation>
    </message>
    <message>
        <source>Unable to connect to any VDI server, are you connected to the Internet?
Error Info: {error}</source>
        <extracomment>{error} is the failure&apos;s own text (from the network or the cluster), shown as it is.</extracomment>
        <translation>Impossible de se connecter à un serveur VDI. Êtes-vous connecté à Internet&#xa0;?
Détails de l&apos;erreur&#xa0;: {error}</translation>
    </message>
    <message>
        <source>Server Group:</source>
        <translation>Groupe de serveurs&#xa0;:</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Nom d&apos;utilisateur</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <source>OTP Key</source>
        <translation>Code OTP</translation>
    </message>
    <message>
        <source>Log In</source>
        <translation>Se connecter</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Password Reset</source>
        <translation>Réinitialiser le mot de passe</translation>
    </message>
    <message>
        <source>Unable to open password reset command.

Error Info:
{error}</source>
        <extracomment>{error} says how the configured command failed, naming it; shown as it is.</extracomment>
        <translation>Impossible d&apos;exécuter la commande de réinitialisation du mot de passe.

Détails de l&apos;erreur&#xa0;:
{error}</translation>
    </message>
    <message>
        <source>Unable to open the web browser for the sign-in.</source>
        <translation>Impossible d&apos;ouvrir le navigateur web pour la connexion.</translation>
    </message>
    <message>
        <source>Waiting for sign-in in the browser...</source>
        <translation>En attente de la connexion dans le navigateur...</translation>
    </message>
    <message>
        <source>The sign-in was cancelled.</source>
        <translation>La connexion a été annulée.</translation>
    </message>
    <message>
        <source>No sign-in came back from the browser in time. Please try again.</source>
        <translation>Aucune connexion n&apos;est revenue du navigateur à temps. Veuillez réessayer.</translation>
    </message>
    <message>
        <source>The sign-in was cancelled or refused in the browser.
Error Info: {error}</source>
        <extracomment>{error} is the identity provider&apos;s reason, such as access_denied, shown as it is.</extracomment>
        <translation>La connexion a été annulée ou refusée dans le navigateur.
Détails de l&apos;erreur&#xa0;: {error}</translation>
    </message>
    <message>
        <source>The sign-in was not accepted, please try again.
Error Info: {error}</source>
        <extracomment>{error} is the cluster&apos;s refusal with its likely causes, shown as it is.</extracomment>
        <translation>La connexion n&apos;a pas été acceptée. Veuillez réessayer.
Détails de l&apos;erreur&#xa0;: {error}</translation>
    </message>
    <message>
        <source>Sign in with {realm}</source>
        <extracomment>{realm} is the name of the organisation&apos;s sign-in service, as the cluster describes it.</extracomment>
        <translation>Se connecter avec {realm}</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>Message</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>This message closes by itself in {seconds} s</source>
        <translation>Ce message se fermera tout seul dans {seconds}&#xa0;s</translation>
    </message>
</context>
<context>
    <name>Notes</name>
    <message>
        <source>Configuration from {time}: the server could not be reached</source>
        <extracomment>{time} is the date and minute the kept configuration was downloaded, such as 2026-12-14 08:03.</extracomment>
        <translation>Configuration du {time} : serveur injoignable</translation>
    </message>
</context>
<context>
    <name>SignIn</name>
    <message>
        <source>Signed in</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Sign-in cancelled</source>
        <translation>Connexion annulée</translation>
    </message>
    <message>
        <source>You are signed in. You can close this window now.</source>
        <translation>Vous êtes connecté. Vous pouvez maintenant fermer cette fenêtre.</translation>
    </message>
    <message>
        <source>The sign-in did not finish. You can close this window now.</source>
        <translation>La connexion n&apos;a pas abouti. Vous pouvez maintenant fermer cette fenêtre.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>No VDI instance with ID {auto_vmid} found!</source>
        <translation>Aucune instance VDI avec l&apos;ID {auto_vmid} n&apos;a été trouvée&#xa0;!</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install from {download_page}</source>
        <translation>virt-viewer n&apos;est pas installé, veuillez l&apos;installer depuis {download_page}</translation>
    </message>
    <message>
        <source>Installation of virt-viewer missing, please install using `apt install virt-viewer`</source>
        <extracomment>The command stays as it is: it is typed as shown.</extracomment>
        <translation>virt-viewer n&apos;est pas installé, veuillez l&apos;installer avec `apt install virt-viewer`</translation>
    </message>
    <message>
        <source>Host group &quot;{group}&quot; signs in through the browser, which an unattended run cannot do; give it an API token instead.</source>
        <translation>Le groupe d&apos;hôtes «&#xa0;{group}&#xa0;» se connecte par le navigateur, ce qu&apos;une exécution sans surveillance ne peut pas faire&#xa0;; donnez-lui plutôt un jeton d&apos;API.</translation>
    </message>
</context>
<context>
    <name>Themes</name>
    <message>
        <source>Sample text</source>
        <translation>Exemple de texte</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>Saisie</translation>
    </message>
    <message>
        <source>Button</source>
        <translation>Bouton</translation>
    </message>
    <message>
        <source>Colour themes</source>
        <translation>Thèmes de couleurs</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
</context>
</TS>
