<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="fr">
<context>
    <name>DesktopNotifier</name>
    <message>
        <location filename="../alerts/notifier.cpp" line="+104"/>
        <source>Ouvrir Jaselle</source>
        <translation>Open Jaselle</translation>
    </message>
</context>
<context>
    <name>FindBar</name>
    <message>
        <location filename="../ui/transcript/findbar.cpp" line="+20"/>
        <location line="+20"/>
        <source>Rechercher</source>
        <translation>Find</translation>
    </message>
    <message>
        <location line="-15"/>
        <source>Précédent</source>
        <translation>Previous</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Suivant</source>
        <translation>Next</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Fermer</source>
        <translation>Close</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Recherche</source>
        <translation>Search</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Résultat précédent (Maj+Entrée, Maj+F3)</source>
        <translation>Previous match (Shift+Enter, Shift+F3)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Résultat suivant (Entrée, F3)</source>
        <translation>Next match (Enter, F3)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Fermer la recherche (Échap)</source>
        <translation>Close the search (Esc)</translation>
    </message>
    <message>
        <location line="+21"/>
        <location line="+73"/>
        <source>Résultats</source>
        <translation>Matches</translation>
    </message>
    <message>
        <location line="-27"/>
        <source>reprise au début</source>
        <translation>continued from the top</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>reprise à la fin</source>
        <translation>continued from the bottom</translation>
    </message>
    <message>
        <location line="+7"/>
        <location line="+3"/>
        <source>Aucun résultat</source>
        <translation>No matches</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>1 résultat</source>
        <translation>1 match</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>%1 résultats</source>
        <translation>%1 matches</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 sur %2</source>
        <translation>%1 of %2</translation>
    </message>
</context>
<context>
    <name>History</name>
    <message>
        <location filename="../history/history.cpp" line="+44"/>
        <source>Historique : impossible d&apos;écrire %1 ; la conversation continue sans être gardée</source>
        <translation>History: cannot write %1; the conversation goes on without being kept</translation>
    </message>
</context>
<context>
    <name>NetworkNodesWindow</name>
    <message>
        <location filename="../ui/networknodes.cpp" line="+78"/>
        <source>Nœuds du réseau</source>
        <translation>Network nodes</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>La découverte n&apos;est pas disponible (Avahi ne fonctionne pas)</source>
        <translation>Discovery is not available (Avahi is not running)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Nom</source>
        <translation>Name</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Hôte</source>
        <translation>Host</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Depuis</source>
        <translation>Since</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Nœuds trouvés</source>
        <translation>Nodes found</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Les nœuds Jaselle qui s&apos;annoncent sur le réseau local ; Entrée s&apos;y connecte</source>
        <translation>The Jaselle nodes that announce themselves on the local network; Enter connects to one</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>&amp;Fermer</source>
        <translation>&amp;Close</translation>
    </message>
</context>
<context>
    <name>NodeStatusBar</name>
    <message>
        <location filename="../ui/statusbar.cpp" line="+24"/>
        <source>Barre d&apos;état</source>
        <translation>Status bar</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>L&apos;écoute du port 2200, le nombre de clients connectés et la connexion au serveur</source>
        <translation>Listening on port 2200, the number of connected clients and the connection to the server</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>En écoute sur le port %1</source>
        <translation>Listening on port %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Pas d&apos;écoute</source>
        <translation>Not listening</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Pas d&apos;écoute : %1</source>
        <translation>Not listening: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Aucun client</source>
        <translation>No clients</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>1 client</source>
        <translation>1 client</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 clients</source>
        <translation>%1 clients</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Pas de connexion à un serveur</source>
        <translation>Not connected to a server</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Connexion à %1...</source>
        <translation>Connecting to %1...</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Connecté à %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connecté à %1 (%2)</source>
        <translation>Connected to %1 (%2)</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Nouvelle tentative vers %1 à %2</source>
        <translation>Next try to %1 at %2</translation>
    </message>
</context>
<context>
    <name>PreferencesDialog</name>
    <message>
        <location filename="../ui/preferencesdialog.cpp" line="+64"/>
        <source>Préférences</source>
        <translation>Preferences</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Connexion au serveur</source>
        <translation>Connection to the server</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Se reconnecter &amp;automatiquement</source>
        <translation>Reconnect &amp;automatically</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Quand la connexion au serveur est perdue sans que vous l&apos;ayez coupée, réessayer après 2 secondes, puis en doublant le délai jusqu&apos;à une minute, tant qu&apos;il le faut.</source>
        <translation>When the connection to the server is lost without your hanging up, try again after 2 seconds, then doubling the wait up to one minute, for as long as it takes.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Détecter les connexions &amp;perdues</source>
        <translation>&amp;Detect lost connections</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Sonder les connexions silencieuses (keepalive TCP) pour remarquer en 90 secondes environ un correspondant disparu : ordinateur en veille, câble débranché.</source>
        <translation>Probe silent connections (TCP keepalive) to notice within about 90 seconds a peer that vanished: a computer asleep, a cable unplugged.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Ann&amp;oncer ce nœud sur le réseau local</source>
        <translation>Announce this node on the local n&amp;etwork</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Tant que ce nœud écoute, le faire connaître aux autres nœuds Jaselle du réseau local (DNS-SD par le démon Avahi), qui le trouvent dans « Nœuds du réseau ». Les nœuds Windows ne le voient pas.</source>
        <translation>While this node listens, make it known to the other Jaselle nodes of the local network (DNS-SD through the Avahi daemon), which find it under “Network nodes”. Windows nodes do not see it.</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Alertes</source>
        <translation>Alerts</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Afficher une notification du bureau pour les messages reçus pendant que la fenêtre n&apos;est pas active : jamais, pour ceux qui citent votre nom ou un mot d&apos;alerte, ou pour chaque message.</source>
        <translation>Show a desktop notification for the messages received while the window is not active: never, for those that mention your name or an alert word, or for every message.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Jamais</source>
        <translation>Never</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Quand mon nom est cité</source>
        <translation>When my name is mentioned</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Pour chaque message</source>
        <translation>For every message</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Notifications du &amp;bureau</source>
        <translation>Des&amp;ktop notifications</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Son et clignotement seulement si la fenêtre est &amp;inactive</source>
        <translation>Sound and flashing only when the window is &amp;inactive</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ne jouer le son et ne faire clignoter la fenêtre que lorsqu&apos;elle n&apos;est pas la fenêtre active.</source>
        <translation>Play the sound and flash the window only when it is not the active window.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Autres mots, séparés par des virgules, qui comptent comme une mention de votre nom : la ligne est en gras et peut donner une notification.</source>
        <translation>More words, separated by commas, that count as a mention of your name: the line is in bold and can give a notification.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>mot, autre mot</source>
        <translation>word, another word</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Mots d&apos;alerte</source>
        <translation>Alert &amp;words</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Icône dans la zone de &amp;notification</source>
        <translation>Icon in the &amp;notification area</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Une icône dans la zone de notification du bureau compte les messages reçus depuis que la fenêtre a été active ; un clic ramène la fenêtre.</source>
        <translation>An icon in the desktop&apos;s notification area counts the messages received since the window was last active; a click brings the window back.</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Fenêtre et conversation</source>
        <translation>Window and conversation</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Afficher une barre d&apos;é&amp;tat</source>
        <translation>Show a &amp;status bar</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Une ligne sous la barre du bas indique si le port 2200 est écouté, le nombre de clients connectés et l&apos;état de la connexion au serveur.</source>
        <translation>A line below the bottom bar shows whether port 2200 is listened on, the number of connected clients and the state of the connection to the server.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Afficher l&apos;&amp;heure des messages</source>
        <translation>Show the &amp;time of messages</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Chaque ligne de la conversation commence par l&apos;heure de son arrivée, en gris.</source>
        <translation>Each line of the conversation begins with the time it arrived, in grey.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Assombrir les &amp;couleurs trop claires</source>
        <translation>Darken &amp;colours that are too light</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Un nom dont la couleur se lit mal sur le fond blanc est affiché plus foncé, dans la même teinte ; la couleur envoyée ne change pas.</source>
        <translation>A name whose colour is hard to read on the white background is shown darker, in the same hue; the colour sent does not change.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Les lignes de ces personnes ne sont pas affichées ici et ne donnent aucune alerte ; elles sont toujours transmises aux autres clients.</source>
        <translation>The lines of these people are not shown here and give no alert; they are still passed on to the other clients.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Personnes i&amp;gnorées</source>
        <translation>I&amp;gnored people</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Retirer</source>
        <translation>&amp;Remove</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Retirer de la liste les personnes choisies : leurs lignes seront de nouveau affichées.</source>
        <translation>Remove the chosen people from the list: their lines will be shown again.</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>La langue des fenêtres, des menus et des messages de Jaselle, au prochain démarrage. Ce qui est envoyé aux autres ne change pas.</source>
        <translation>The language of Jaselle&apos;s windows, menus and messages, from the next start. What is sent to the others does not change.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&amp;Langue</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>(au prochain démarrage)</source>
        <translation>(from the next start)</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Enregistrer les préférences et fermer</source>
        <translation>Save the preferences and close</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Annuler</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Fermer sans rien changer</source>
        <translation>Close without changing anything</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Historique</source>
        <translation>History</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Garder l&apos;hi&amp;storique de la conversation</source>
        <translation>Keep a &amp;history of the conversation</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Chaque ligne affichée est écrite, avec son heure, dans un fichier texte par jour, que la fenêtre Historique permet de rechercher.</source>
        <translation>Every line shown is written, with its time, to one text file per day, which the History window can search.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Les jours plus anciens sont effacés au démarrage ; 0 les garde tous.</source>
        <translation>Older days are removed at start; 0 keeps them all.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Tous</source>
        <translation>All</translation>
    </message>
    <message>
        <location line="+1"/>
        <source> jours</source>
        <translation> days</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Jours gardés</source>
        <translation>Da&amp;ys kept</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>E&amp;ffacer l&apos;historique</source>
        <translation>Erase the hist&amp;ory</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Effacer tous les fichiers de l&apos;historique et son index, après confirmation.</source>
        <translation>Remove all the history&apos;s files and its index, after a confirmation.</translation>
    </message>
    <message>
        <location line="+10"/>
        <location line="+148"/>
        <source>Effacer l&apos;historique</source>
        <translation>Erase the history</translation>
    </message>
    <message>
        <location line="-147"/>
        <source>Effacer tout l&apos;historique de la conversation ? Les fichiers sont supprimés définitivement.</source>
        <translation>Erase the whole history of the conversation? The files are removed for good.</translation>
    </message>
    <message>
        <location line="+134"/>
        <source>L&apos;historique est gardé dans %1</source>
        <translation>The history is kept in %1</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Historique effacé</source>
        <translation>History erased</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>L&apos;historique n&apos;a pas pu être effacé entièrement : %1</source>
        <translation>The history could not be erased completely: %1</translation>
    </message>
</context>
<context>
    <name>StatusLine</name>
    <message>
        <location filename="../ui/statuslines.cpp" line="+12"/>
        <source>Connecté au serveur</source>
        <translation>Connected to the server</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Déconnecté</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Le serveur a coupé</source>
        <translation>The server hung up</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Nom de serveur inconnu</source>
        <translation>Unknown server name</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Port invalide</source>
        <translation>Invalid port</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Vous essayez de vous connecter à vous-même !!!!</source>
        <translation>You are trying to connect to yourself!!!!</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Aucun serveur disponible</source>
        <translation>No server available</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Impossible de se connecter, erreur #%1</source>
        <translation>Cannot connect, error #%1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Nouvelle tentative de connexion dans %1 s</source>
        <translation>Trying to connect again in %1 s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Jaselle tourne déjà en tant que serveur</source>
        <translation>Jaselle is already running as a server</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connecté à %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connexions refusées : trop de connexions ouvertes</source>
        <translation>Connections refused: too many open connections</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connexions refusées : mémoire insuffisante</source>
        <translation>Connections refused: out of memory</translation>
    </message>
</context>
<context>
    <name>TCausinoForm</name>
    <message>
        <location filename="../ui/jaselle1.cpp" line="+61"/>
        <source>&amp;Connecter</source>
        <translation>&amp;Connect</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Déconnecter</source>
        <translation>&amp;Disconnect</translation>
    </message>
    <message>
        <location line="+56"/>
        <source>Enregistrer la conversation</source>
        <translation>Save the conversation</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Texte (*.txt)</source>
        <translation>Text (*.txt)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Page HTML (*.html *.htm)</source>
        <translation>HTML page (*.html *.htm)</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Couleur</source>
        <translation>Colour</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>Client et &amp;Serveur</source>
        <translation>Client and &amp;Server</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>C&amp;lient</source>
        <translation>C&amp;lient</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connecter sur</source>
        <translation>Connect to</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Votre nom</source>
        <translation>Your name</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>&amp;Envoyer</source>
        <translation>S&amp;end</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>&amp;Notification de changement de nom</source>
        <translation>&amp;Name change notices</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Avertissement &amp;sonore</source>
        <translation>&amp;Sound alert</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Avertissement &amp;visuel</source>
        <translation>&amp;Visual alert</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>&amp;Changer de couleur...</source>
        <translation>Change &amp;colour...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Options sonores...</source>
        <translation>Sound &amp;options...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Préférences...</source>
        <translation>&amp;Preferences...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Rechercher...</source>
        <translation>&amp;Find...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Mention précédente</source>
        <translation>Previous &amp;mention</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mention s&amp;uivante</source>
        <translation>Ne&amp;xt mention</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Enregistrer la conversation...</source>
        <translation>Sav&amp;e the conversation...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Historique...</source>
        <translation>&amp;History...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ouvrir le &amp;lien</source>
        <translation>Open the &amp;link</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Ignorer</source>
        <translation>&amp;Ignore</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&amp;Nœuds du réseau...</source>
        <translation>Net&amp;work nodes...</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&amp;Quitter</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <location line="+85"/>
        <source>Mode client et serveur</source>
        <translation>Client and server mode</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Mode client seul</source>
        <translation>Client only mode</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Serveur auquel se connecter</source>
        <translation>Server to connect to</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connecter ou déconnecter</source>
        <translation>Connect or disconnect</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Message à envoyer</source>
        <translation>Message to send</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Envoyer le message</source>
        <translation>Send the message</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Messages reçus</source>
        <translation>Messages received</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Connexion</source>
        <translation>Connection</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Saisie du message</source>
        <translation>Message entry</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>&amp;Ignorer </source>
        <translation>&amp;Ignore </translation>
    </message>
    <message>
        <location line="+110"/>
        <source>port %1 occupé</source>
        <translation>port %1 taken</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>erreur #%1</source>
        <translation>error #%1</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>mode client</source>
        <translation>client mode</translation>
    </message>
    <message>
        <location line="+194"/>
        <source>Impossible d&apos;enregistrer les préférences dans %1</source>
        <translation>Cannot save the preferences in %1</translation>
    </message>
</context>
<context>
    <name>TRichEdit</name>
    <message>
        <location filename="../ui/transcript/transcript.cpp" line="+60"/>
        <source>Conversation</source>
        <translation>Conversation</translation>
    </message>
    <message>
        <location line="+738"/>
        <source> : </source>
        <translation>: </translation>
    </message>
    <message>
        <location filename="../ui/transcript/transcriptexport.cpp" line="+93"/>
        <source>La conversation n&apos;a pas pu être enregistrée dans %1 : %2</source>
        <translation>The conversation could not be saved in %1: %2</translation>
    </message>
</context>
<context>
    <name>HistoryWindow</name>
    <message>
        <location filename="../ui/historywindow.cpp" line="+150"/>
        <source>Lignes du jour</source>
        <translation>Lines of the day</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Historique</source>
        <translation>History</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>mots, &quot;une phrase&quot;, de:nom</source>
        <translation>words, &quot;a phrase&quot;, de:name</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Les lignes gardées qui contiennent tous ces mots, sans tenir compte des majuscules ni des accents ; entre guillemets, une suite de mots ; de:nom, les lignes de cette personne.</source>
        <translation>The kept lines that hold all these words, ignoring case and accents; in quotes, a sequence of words; de:name, the lines of that person.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Rechercher</source>
        <translation>&amp;Search</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Résultats</source>
        <translation>Results</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Jour &amp;précédent</source>
        <translation>&amp;Previous day</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Jour &amp;suivant</source>
        <translation>&amp;Next day</translation>
    </message>
    <message>
        <location line="+63"/>
        <source>L&apos;historique n&apos;est pas gardé : cochez «&#xa0;Garder l&apos;historique&#xa0;» dans les préférences.</source>
        <translation>The history is not kept: tick “Keep a history” in the preferences.</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+28"/>
        <source>Tapez un mot pour chercher dans l&apos;historique.</source>
        <translation>Type a word to search the history.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Aucune ligne trouvée</source>
        <translation>No line found</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>1 ligne trouvée</source>
        <translation>1 line found</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Les %1 lignes les plus récentes</source>
        <translation>The %1 most recent lines</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 lignes trouvées</source>
        <translation>%1 lines found</translation>
    </message>
    <message numerus="yes">
        <location line="+2"/>
        <source> (%n ligne(s) illisible(s) dans les fichiers, montrée(s) telle(s) quelle(s))</source>
        <translation>
            <numerusform> (%n unreadable line in the files, shown as it is)</numerusform>
            <numerusform> (%n unreadable lines in the files, shown as they are)</numerusform>
        </translation>
    </message>
    <message>
        <location line="+33"/>
        <source>fr</source>
        <comment>locale of the day view&apos;s date</comment>
        <translation>en</translation>
    </message>
    <message>
        <location line="+3"/>
        <source> : %1</source>
        <translation>: %1</translation>
    </message>
    <message numerus="yes">
        <location line="+2"/>
        <source> (%n ligne(s) illisible(s), montrée(s) telle(s) quelle(s))</source>
        <translation>
            <numerusform> (%n unreadable line, shown as it is)</numerusform>
            <numerusform> (%n unreadable lines, shown as they are)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>TfrmOptions</name>
    <message>
        <location filename="../ui/options.cpp" line="+31"/>
        <source>Fichier son (*.wav)</source>
        <translation>Sound file (*.wav)</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>Options sonores...</source>
        <translation>Sound options...</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Annuler</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Jouer un son lors de la réception d&apos;un message</source>
        <translation>Play a sound when a message arrives</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Son par défaut</source>
        <translation>Default sound</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Fichier wav</source>
        <translation>WAV file</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Fichier son choisi</source>
        <translation>Chosen sound file</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Parcourir...</source>
        <translation>Browse...</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Parcourir les fichiers son</source>
        <translation>Browse the sound files</translation>
    </message>
</context>
<context>
    <name>TranscriptFollow</name>
    <message>
        <location filename="../ui/transcript/transcriptfollow.cpp" line="+143"/>
        <source>Mention %1 sur %2</source>
        <translation>Mention %1 of %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Aucune mention</source>
        <translation>No mentions</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Pas de mention plus récente</source>
        <translation>No newer mention</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Pas de mention plus ancienne</source>
        <translation>No older mention</translation>
    </message>
</context>
<context>
    <name>TranscriptOverlays</name>
    <message>
        <location filename="../ui/transcript/transcriptoverlays.cpp" line="+16"/>
        <source>nouveaux messages ↓</source>
        <translation>new messages ↓</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Revenir aux derniers messages reçus</source>
        <translation>Back to the latest messages</translation>
    </message>
</context>
<context>
    <name>UnreadTray</name>
    <message>
        <location filename="../ui/trayicon.cpp" line="+28"/>
        <source>Jaselle : 1 nouveau message</source>
        <translation>Jaselle: 1 new message</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Jaselle : %1 nouveaux messages</source>
        <translation>Jaselle: %1 new messages</translation>
    </message>
</context>
</TS>
