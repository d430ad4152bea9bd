<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AutostartEntry</name>
    <message>
        <location filename="../app/AutostartEntry.cpp" line="+96"/>
        <source>Tolvane Downloader</source>
        <translation>Tolvane Downloader</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The Tolvane Downloader could not be set to start with the desktop session.</source>
        <translation>Le Tolvane Downloader n’a pas pu être réglé pour démarrer avec la session.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The Tolvane Downloader could not be kept from starting with the desktop session.</source>
        <translation>Le Tolvane Downloader n’a pas pu être empêché de démarrer avec la session.</translation>
    </message>
</context>
<context>
    <name>ByteSize</name>
    <message>
        <location filename="../base/ByteSize.cpp" line="+21"/>
        <source>KiB</source>
        <translation>Kio</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>MiB</source>
        <translation>Mio</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>GiB</source>
        <translation>Gio</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>TiB</source>
        <translation>Tio</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 bytes</source>
        <translation>%1 octets</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>%1 (%2 bytes)</source>
        <translation>%1 (%2 octets)</translation>
    </message>
</context>
<context>
    <name>DCPManager</name>
    <message>
        <location filename="../catalogue/DCPManager.cpp" line="+319"/>
        <source>Tolvane Downloader</source>
        <translation>Tolvane Downloader</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The package was not opened: opening a package needs a login to Tarn.</source>
        <translation>Le paquet n’a pas été ouvert&#xa0;: ouvrir un paquet demande une connexion à Tarn.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The downloads already in the catalogue go on. Please open the package again when you can log in.</source>
        <translation>Les téléchargements déjà au catalogue continuent. Ouvrez de nouveau le paquet quand vous pourrez vous connecter.</translation>
    </message>
</context>
<context>
    <name>DCPXMLReader</name>
    <message>
        <location filename="../import/DCPXMLReader.cpp" line="+78"/>
        <source>Could not open the ORVDCP file.</source>
        <translation>Impossible d’ouvrir le fichier ORVDCP.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please check to see if you have read permission for the file.</source>
        <translation>Vérifiez que vous avez le droit de lire ce fichier.</translation>
    </message>
    <message>
        <location line="+152"/>
        <source>The DCP %1 already exist and will be merged.</source>
        <translation>Le DCP %1 existe déjà et sera fusionné.</translation>
    </message>
    <message>
        <location line="+194"/>
        <source>Select download location for your DCP</source>
        <translation>Choisissez où télécharger votre DCP</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>FAT32 Hard drive not supported</source>
        <translation>Disque dur FAT32 non pris en charge</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please make sure your drive is NTFS.</source>
        <translation>Vérifiez que votre disque est en NTFS.</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Warning: Are you downloading to your local hard drive?</source>
        <translation>Attention&#xa0;: téléchargez-vous sur le disque dur interne&#xa0;?</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>This is not recommended practice as it will require you to transfer your DCP to your server or an external hard drive at a later time.<byte value="xd"/>
<byte value="xd"/>
This transfer can cause damage to the DCP content and it may fail to ingest.<byte value="xd"/>
<byte value="xd"/>
It is better to download either directly to your server or to a USB hard drive which you can then use to ingest from after the download is complete.<byte value="xd"/>
<byte value="xd"/>
If you wish to download locally we recommend the software FastCopy to transfer your content. It can be found via Google and it&apos;s free to use.</source>
        <translation>Ce n’est pas recommandé&#xa0;: il faudra ensuite transférer votre DCP vers votre serveur ou un disque dur externe.<byte value="xd"/>
<byte value="xd"/>
Ce transfert peut endommager le contenu du DCP, et son ingest peut alors échouer.<byte value="xd"/>
<byte value="xd"/>
Mieux vaut télécharger directement sur votre serveur, ou sur un disque dur USB depuis lequel vous ferez l’ingest une fois le téléchargement terminé.<byte value="xd"/>
<byte value="xd"/>
Si vous téléchargez malgré tout en local, nous conseillons le logiciel FastCopy pour transférer votre contenu. Il est gratuit et se trouve facilement sur Google.</translation>
    </message>
    <message>
        <location line="+21"/>
        <source>Unable to check disk space</source>
        <translation>Impossible de vérifier l’espace disque</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The free space of %1 could not be read (%2).<byte value="xd"/>
<byte value="xd"/>
Do you want to continue anyway?</source>
        <translation>L’espace libre de %1 n’a pas pu être lu (%2).<byte value="xd"/>
<byte value="xd"/>
Voulez-vous continuer quand même&#xa0;?</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>%1 needs %2.</source>
        <translation>%1 demande %2.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 and %2 need %3.</source>
        <translation>%1 et %2 demandent %3.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The package needs %1.</source>
        <translation>Le paquet demande %1.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The drive has %1 available.</source>
        <translation>Le disque a %1 de libre.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The drive of %1 has %2 available.</source>
        <translation>Le disque de %1 a %2 de libre.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Not enough disk space</source>
        <translation>Espace disque insuffisant</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>You don&apos;t have enough disk space to download full DCP.<byte value="xd"/>
<byte value="xd"/>
%1<byte value="xd"/>
<byte value="xd"/>
Do you want to continue anyway?</source>
        <translation>L’espace disque ne suffit pas pour télécharger le DCP entier.<byte value="xd"/>
<byte value="xd"/>
%1<byte value="xd"/>
<byte value="xd"/>
Voulez-vous continuer quand même&#xa0;?</translation>
    </message>
    <message>
        <location line="+255"/>
        <source>Remove conflicting files?</source>
        <translation>Supprimer les fichiers en conflit&#xa0;?</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The following files will be removed...<byte value="xd"/>
%1</source>
        <translation>Les fichiers suivants seront supprimés...<byte value="xd"/>
%1</translation>
    </message>
</context>
<context>
    <name>DCPXMLReaderException</name>
    <message>
        <location filename="../import/DCPXMLReaderException.cpp" line="+8"/>
        <source>Would you like to redownload the file now?</source>
        <translation>Voulez-vous télécharger de nouveau le fichier maintenant&#xa0;?</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Could not decode the content of ORVDCP file. File might be damaged or its content missing. Please redownload the file from Tarn.</source>
        <translation>Le contenu du fichier ORVDCP n’a pas pu être décodé. Le fichier est peut-être endommagé ou incomplet. Téléchargez-le de nouveau depuis Tarn.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Your ORVDCP file is out of date. Unfortunately an update is required in order to load this DCP.</source>
        <translation>Votre fichier ORVDCP est périmé. Une mise à jour est nécessaire pour charger ce DCP.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Your software is out of date. Unfortunately an update is required in order to load the DCP.</source>
        <translation>Votre logiciel n’est plus à jour. Une mise à jour est nécessaire pour charger le DCP.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Would you like to download new version?</source>
        <translation>Voulez-vous télécharger la nouvelle version&#xa0;?</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Main data in the ORVDCP missing. File might be damaged. Please redownload the file from Tarn.</source>
        <translation>Les données principales manquent dans le fichier ORVDCP. Il est peut-être endommagé. Téléchargez-le de nouveau depuis Tarn.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>No reels detected in ORVDCP file. Select at least one reel to download. Please redownload the file from Tarn.</source>
        <translation>Aucune bobine dans le fichier ORVDCP. Choisissez au moins une bobine à télécharger, puis téléchargez de nouveau le fichier depuis Tarn.</translation>
    </message>
</context>
<context>
    <name>DcpDelegate</name>
    <message>
        <location filename="../qml/DcpDelegate.qml" line="+53"/>
        <source>Incomplete: %1 reel removed</source>
        <translation>Incomplet&#xa0;: %1 bobine supprimée</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Incomplete: %1 reels removed</source>
        <translation>Incomplet&#xa0;: %1 bobines supprimées</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Paused at reel %1</source>
        <translation>Bobine %1 en pause</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Waiting to retry reel %1</source>
        <translation>Réessai bobine %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Waiting for Tarn, reel %1</source>
        <translation>Bobine %1 à confirmer</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Downloading reel %1</source>
        <translation>Bobine %1 en cours</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Validating reel %1</source>
        <translation>Contrôle bobine %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Waiting for Tarn reel %1</source>
        <translation>Bobine %1 à confirmer</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Pending %1 reel</source>
        <translation>%1 bobine à venir</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Pending %1 reels</source>
        <translation>%1 bobines à venir</translation>
    </message>
    <message>
        <location line="+27"/>
        <source>Still to fetch %1 of %2; the drive has %3 free</source>
        <translation>Reste à télécharger %1 sur %2 ; le disque a %3 de libre</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Still to fetch %1 of %2</source>
        <translation>Reste à télécharger %1 sur %2</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1, all on the drive; the drive has %2 free</source>
        <translation>%1, tout est sur le disque ; le disque a %2 de libre</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1, all on the drive</source>
        <translation>%1, tout est sur le disque</translation>
    </message>
    <message>
        <location line="+314"/>
        <source>START DOWNLOAD</source>
        <translation>TÉLÉCHARGER</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>DELETE</source>
        <translation>SUPPRIMER</translation>
    </message>
    <message>
        <location line="+77"/>
        <source>GO TO FILES</source>
        <translation>FICHIERS</translation>
    </message>
    <message>
        <location line="+58"/>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
</context>
<context>
    <name>DesktopNotifier</name>
    <message>
        <location filename="../app/DesktopNotifier.cpp" line="+36"/>
        <source>%1 is ready</source>
        <translation>%1 est prêt</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1 needs you</source>
        <translation>%1 attend votre intervention</translation>
    </message>
    <message>
        <location line="+138"/>
        <location line="+34"/>
        <source>Reel %1 failed verification three times</source>
        <translation>La bobine %1 a échoué trois fois à la vérification</translation>
    </message>
    <message>
        <location line="-10"/>
        <source>Every reel is downloaded, verified and confirmed by Tarn.</source>
        <translation>Toutes les bobines sont téléchargées, vérifiées et confirmées par Tarn.</translation>
    </message>
    <message>
        <location line="+59"/>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
</context>
<context>
    <name>DesktopTray</name>
    <message>
        <location filename="../app/DesktopTray.cpp" line="+52"/>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+37"/>
        <source>Pause</source>
        <translation>Mettre en pause</translation>
    </message>
    <message>
        <location line="-35"/>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>Resume</source>
        <translation>Reprendre</translation>
    </message>
    <message>
        <location line="+7"/>
        <location line="+62"/>
        <source>Tolvane Downloader</source>
        <translation>Tolvane Downloader</translation>
    </message>
    <message>
        <location line="-54"/>
        <source> — %1%</source>
        <translation> — %1&#xa0;%</translation>
    </message>
    <message>
        <location filename="../app/DesktopTray.h" line="+50"/>
        <source>Your downloads are not finished.</source>
        <translation>Vos téléchargements ne sont pas terminés.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>If you quit now, nothing downloads until you start the Tolvane Downloader again. Quit anyway?</source>
        <translation>Si vous quittez maintenant, plus rien ne se télécharge avant le prochain démarrage du Tolvane Downloader. Quitter quand même&#xa0;?</translation>
    </message>
</context>
<context>
    <name>DestinationMessages</name>
    <message>
        <location filename="../download/DestinationMessages.cpp" line="+13"/>
        <location line="+15"/>
        <source>Not enough disk space</source>
        <translation>Espace disque insuffisant</translation>
    </message>
    <message>
        <location line="-13"/>
        <source>The drive %1 has no room for what is left to download, so the DCPs bound for it wait: %2.<byte value="xd"/>
<byte value="xd"/>
They go on by themselves once you free up room for them; the other downloads go on meanwhile.</source>
        <translation>Le disque %1 n’a plus de place pour ce qui reste à télécharger&#xa0;: les DCP qui y vont attendent&#xa0;: %2.<byte value="xd"/>
<byte value="xd"/>
Ils reprennent d’eux-mêmes dès que vous libérez de la place&#xa0;; les autres téléchargements continuent en attendant.</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>%1 waits for room on %2: it still needs %3, and %4 is available.<byte value="xd"/>
<byte value="xd"/>
It goes on by itself once you free up room for it; the other downloads go on meanwhile.</source>
        <translation>%1 attend de la place sur %2&#xa0;: il lui faut encore %3, et %4 sont libres.<byte value="xd"/>
<byte value="xd"/>
Il reprend de lui-même dès que vous libérez de la place&#xa0;; les autres téléchargements continuent en attendant.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Unable to write the download</source>
        <translation>Impossible d’écrire le téléchargement</translation>
    </message>
    <message>
        <location line="+2"/>
        <source><byte value="xd"/>
<byte value="xd"/>
Please check that the drive is connected and writable and hit the resume button once you&apos;re ready.</source>
        <translation><byte value="xd"/>
<byte value="xd"/>
Vérifiez que le disque est branché et accessible en écriture, puis cliquez sur REPRENDRE quand vous êtes prêt.</translation>
    </message>
</context>
<context>
    <name>DestinationProblems</name>
    <message>
        <location filename="../download/DestinationProblems.cpp" line="+28"/>
        <source>The download folder %1 is not there any more, so we paused your download.</source>
        <translation>Le dossier de téléchargement %1 n’existe plus&#xa0;: votre téléchargement est en pause.</translation>
    </message>
    <message>
        <location line="+23"/>
        <source>The file %1 could not be opened for writing, so we paused your download.</source>
        <translation>Le fichier %1 n’a pas pu être ouvert en écriture&#xa0;: votre téléchargement est en pause.</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>Writing the file %1 failed (%2), so we paused your download.</source>
        <translation>L’écriture du fichier %1 a échoué (%2)&#xa0;: votre téléchargement est en pause.</translation>
    </message>
</context>
<context>
    <name>DownloadRemoval</name>
    <message>
        <location filename="../download/DownloadRemoval.cpp" line="+70"/>
        <source>The current Reel is in validation(checksum) process, please wait until this is finished and try again.</source>
        <translation>Cette bobine est en cours de vérification (somme de contrôle)&#xa0;; attendez la fin de la vérification et réessayez.</translation>
    </message>
    <message>
        <location line="+92"/>
        <source>One of the files for DCP %1 is missing and can not be downloaded.</source>
        <translation>Un des fichiers du DCP %1 manque et ne peut pas être téléchargé.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Download links for DCP %1 expired.</source>
        <translation>Les liens de téléchargement du DCP %1 ont expiré.</translation>
    </message>
    <message>
        <location line="+61"/>
        <source>Download links expired</source>
        <translation>Liens de téléchargement expirés</translation>
    </message>
    <message>
        <location line="+2"/>
        <source><byte value="xd"/>
<byte value="xd"/>
The DCP waits until you open a fresh package for it from Tarn; the other downloads go on.<byte value="xd"/>
<byte value="xd"/>
Do you want to remove the DCP from the Tolvane Downloader instead?<byte value="xd"/>
</source>
        <translation><byte value="xd"/>
<byte value="xd"/>
Le DCP attend que vous ouvriez un nouveau paquet pour lui depuis Tarn&#xa0;; les autres téléchargements continuent.<byte value="xd"/>
<byte value="xd"/>
Voulez-vous plutôt retirer le DCP du Tolvane Downloader&#xa0;?<byte value="xd"/>
</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>Remove DCP</source>
        <translation>Retirer le DCP</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1<byte value="xd"/>
<byte value="xd"/>
You are about to delete a DCP.</source>
        <translation>%1<byte value="xd"/>
<byte value="xd"/>
Vous allez retirer un DCP.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1<byte value="xd"/>
<byte value="xd"/>
Would you like to continue ?</source>
        <translation>%1<byte value="xd"/>
<byte value="xd"/>
Voulez-vous continuer&#xa0;?</translation>
    </message>
    <message>
        <location line="+27"/>
        <source>This will NOT DELETE the files on your hard drive but simply remove the DCP from the Tolvane Downloader.</source>
        <translation>Les fichiers ne seront PAS EFFACÉS de votre disque dur&#xa0;: le DCP est seulement retiré du Tolvane Downloader.</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>The DCP is incomplete: %1 of its %2 reels are complete, and %3 of %4 are on your hard drive. Its files stay there, but those of the incomplete reels stay hidden, and so do its CPL, PKL, ASSETMAP and VOLINDEX, so that no server ingests an incomplete DCP.</source>
        <translation>Le DCP est incomplet&#xa0;: %1 de ses %2 bobines sont complètes, et %3 sur %4 sont sur votre disque dur. Ses fichiers y restent, mais ceux des bobines incomplètes restent cachés, de même que ses CPL, PKL, ASSETMAP et VOLINDEX, pour qu’aucun serveur n’ingère un DCP incomplet.</translation>
    </message>
</context>
<context>
    <name>EngineActivity</name>
    <message>
        <location filename="../download/EngineActivity.cpp" line="+69"/>
        <source>1 DCP needs you.</source>
        <translation>1 DCP attend votre intervention.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 DCPs need you.</source>
        <translation>%1 DCP attendent votre intervention.</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>A question waits for your answer.</source>
        <translation>Une question attend votre réponse.</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Paused.</source>
        <translation>En pause.</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Waiting to retry: %1. Next try at %2.</source>
        <translation>En attente d’un nouvel essai&#xa0;: %1. Prochain essai à %2.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Downloading %1...</source>
        <translation>Téléchargement de %1...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Verifying the downloaded files...</source>
        <translation>Vérification des fichiers téléchargés...</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Waiting for Tarn to confirm the downloaded reels...</source>
        <translation>En attente de la confirmation des bobines téléchargées par Tarn...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Waiting for Tarn to confirm; trying again (%1).</source>
        <translation>En attente de la confirmation de Tarn&#xa0;; nouvel essai (%1).</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Ready.</source>
        <translation>Prêt.</translation>
    </message>
</context>
<context>
    <name>LoginDialog</name>
    <message>
        <location filename="../portal/LoginDialog.cpp" line="+38"/>
        <source>Please login using the same username and password you use to login to Tarn.</source>
        <translation>Connectez-vous avec le même identifiant et le même mot de passe que sur Tarn.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>To open this order package, log in to Tarn: its key comes from your account.</source>
        <translation>Pour ouvrir ce paquet de commande, connectez-vous à Tarn : sa clé vient de votre compte.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>LOG IN</source>
        <translation>CONNEXION</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>LOGGING IN...</source>
        <translation>CONNEXION...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Continue with downloads in the catalogue</source>
        <translation>Continuer avec le catalogue</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Tarn cannot be reached. The downloads already in the catalogue can go on without a login; opening a new package needs a login.</source>
        <translation>Tarn est injoignable. Les téléchargements déjà au catalogue peuvent continuer sans connexion&#xa0;; ouvrir un nouveau paquet demande une connexion.</translation>
    </message>
    <message>
        <location line="+59"/>
        <source>Login</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Please login</source>
        <translation>Connectez-vous</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Username</source>
        <translation>Identifiant</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Password</source>
        <translation>Mot de passe</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>Forgot Password</source>
        <translation>Mot de passe oublié</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Forgot Username</source>
        <translation>Identifiant oublié</translation>
    </message>
    <message>
        <location line="+95"/>
        <source>Service is temporarily not available. Please try again later.</source>
        <translation>Le service est momentanément indisponible. Réessayez plus tard.</translation>
    </message>
    <message>
        <location line="+2"/>
        <location line="+42"/>
        <source>Error. Please check your internet connection.</source>
        <translation>Erreur. Vérifiez votre connexion internet.</translation>
    </message>
</context>
<context>
    <name>ReadyEstimate</name>
    <message>
        <location filename="../download/ReadyEstimate.cpp" line="+79"/>
        <source>Ready around %1</source>
        <translation>Prêt vers %1</translation>
    </message>
</context>
<context>
    <name>ReadyTimes</name>
    <message>
        <location filename="../download/ReadyTimes.cpp" line="+11"/>
        <source>Ready in more than two weeks</source>
        <translation>Prêt dans plus de deux semaines</translation>
    </message>
</context>
<context>
    <name>ReelDelagate</name>
    <message>
        <location filename="../qml/ReelDelagate.qml" line="+26"/>
        <source>Paused</source>
        <translation>En pause</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Waiting to retry</source>
        <translation>Nouvel essai bientôt</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>%1; trying again (%2)</source>
        <translation>%1&#xa0;; nouvel essai (%2)</translation>
    </message>
    <message>
        <location line="+50"/>
        <source>Reel #%1</source>
        <translation>Bobine %1</translation>
    </message>
    <message>
        <location line="+42"/>
        <source>bytes</source>
        <translation>octets</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>Remove reel #%1</source>
        <translation>Supprimer la bobine %1</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Download again</source>
        <translation>Retélécharger</translation>
    </message>
</context>
<context>
    <name>SetAsideDcps</name>
    <message>
        <location filename="../download/SetAsideDcps.cpp" line="+28"/>
        <source>Links expired: open a fresh package from Tarn</source>
        <translation>Liens expirés&#xa0;: ouvrez un nouveau paquet de Tarn</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Not enough space on %1</source>
        <translation>Espace insuffisant sur %1</translation>
    </message>
    <message>
        <location line="+157"/>
        <source>The free space of the drive that holds %1 could not be read (%2), so we paused your download.</source>
        <translation>L’espace libre du disque qui contient %1 n’a pas pu être lu (%2)&#xa0;: votre téléchargement est en pause.</translation>
    </message>
</context>
<context>
    <name>SpeedSchedule</name>
    <message>
        <location filename="../download/SpeedSchedule.cpp" line="+121"/>
        <source>Row %1 has no day of the week</source>
        <translation>La ligne %1 n’a aucun jour de la semaine</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Row %1 has a time that is not between 00:00 and 23:59</source>
        <translation>La ligne %1 a une heure hors de 00:00 à 23:59</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Row %1 has a limit outside %2 to %3 Mbps</source>
        <translation>La ligne %1 a une limite hors de %2 à %3 Mbit/s</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>Rows %1 and %2 overlap on %3 %4%5%6</source>
        <translation>Les lignes %1 et %2 se chevauchent le %3 %4%5%6</translation>
    </message>
</context>
<context>
    <name>SpeedScheduleDialog</name>
    <message>
        <location filename="../qml/SpeedScheduleDialog.qml" line="+80"/>
        <source>Row %1 has a limit outside 1 to 200 Mbps</source>
        <translation>La ligne %1 a une limite hors de 1 à 200 Mbit/s</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>Speed Schedule</source>
        <translation>Calendrier de débit</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>e.g. Mon–Fri 10:00–23:00 at 20 Mbps; outside the rows the slider&apos;s limit applies. A row that ends at or before its start runs past midnight into the next day; 00:00–00:00 is the whole day. Moving the slider overrides the schedule until its next change.</source>
        <translation>ex. lun.–ven. 10:00–23:00 à 20 Mbit/s&#xa0;; hors des lignes, la limite du curseur s’applique. Une ligne qui finit à son heure de début ou avant se prolonge après minuit sur le jour suivant&#xa0;; 00:00–00:00 couvre toute la journée. Déplacer le curseur remplace le calendrier jusqu’à son prochain changement.</translation>
    </message>
    <message>
        <location line="+68"/>
        <source>From</source>
        <translation>De</translation>
    </message>
    <message>
        <location line="+5"/>
        <location line="+23"/>
        <source>HH:MM</source>
        <translation>HH:MM</translation>
    </message>
    <message>
        <location line="-5"/>
        <source>To</source>
        <translation>À</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Limit in Mbps</source>
        <translation>Limite en Mbit/s</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>Mbps</source>
        <translation>Mbit/s</translation>
    </message>
    <message>
        <location line="+15"/>
        <location line="+10"/>
        <source>Unlimited</source>
        <translation>Illimité</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>Remove</source>
        <translation>Retirer</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>Add row</source>
        <translation>Nouvelle ligne</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
</context>
<context>
    <name>SpeedScheduler</name>
    <message>
        <location filename="../download/SpeedScheduler.cpp" line="+187"/>
        <source>Row %1 has a day that is not Monday to Sunday</source>
        <translation>La ligne %1 a un jour qui n’est pas du lundi au dimanche</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Row %1: &quot;%2&quot; is not a time of day (HH:MM)</source>
        <translation>Ligne %1&#xa0;: «&#xa0;%2&#xa0;» n’est pas une heure du jour (HH:MM)</translation>
    </message>
    <message>
        <location line="+27"/>
        <source>The stored schedule could not be read and was reset.</source>
        <translation>Le calendrier enregistré était illisible et a été réinitialisé.</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <location filename="../app/Startup.cpp" line="+54"/>
        <source>Tolvane Downloader</source>
        <translation>Tolvane Downloader</translation>
    </message>
    <message>
        <location line="+87"/>
        <source>You already have an instance of the Tolvane Downloader running.<byte value="xd"/>
Only one instance is allowed.</source>
        <translation>Le Tolvane Downloader est déjà ouvert.<byte value="xd"/>
Une seule instance est permise.</translation>
    </message>
</context>
<context>
    <name>UpdaterDialog</name>
    <message>
        <location filename="../portal/UpdaterDialog.cpp" line="+91"/>
        <source>Checking for updates...</source>
        <translation>Recherche de mises à jour...</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Please wait...</source>
        <translation>Veuillez patienter...</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Not now</source>
        <translation>Plus tard</translation>
    </message>
    <message>
        <location line="+48"/>
        <source>New version available</source>
        <translation>Nouvelle version disponible</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>New version available. Would you like to download updates now?</source>
        <translation>Une nouvelle version est disponible. Voulez-vous la télécharger maintenant&#xa0;?</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>The update cannot be opened. Please download it from Tarn.</source>
        <translation>La mise à jour ne peut pas être ouverte. Téléchargez-la depuis Tarn.</translation>
    </message>
</context>
<context>
    <name>WindowCall</name>
    <message>
        <location filename="../base/WindowCall.cpp" line="+17"/>
        <source>Tolvane Downloader</source>
        <translation>Tolvane Downloader</translation>
    </message>
    <message>
        <location line="+4"/>
        <source><byte value="xd"/>
<byte value="xd"/>
Please try again. If this keeps happening, restart the Tolvane Downloader and check that the drive holding its database can be written.</source>
        <translation><byte value="xd"/>
<byte value="xd"/>
Réessayez. Si cela se reproduit, redémarrez le Tolvane Downloader et vérifiez que le disque qui contient sa base de données est accessible en écriture.</translation>
    </message>
    <message>
        <location filename="../download/DownloadManagerWindowCalls.cpp" line="+14"/>
        <source>The download could not be started.</source>
        <translation>Le téléchargement n’a pas pu démarrer.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>The downloads could not be paused.</source>
        <translation>Les téléchargements n’ont pas pu être mis en pause.</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>The downloads could not be resumed.</source>
        <translation>Les téléchargements n’ont pas pu reprendre.</translation>
    </message>
    <message>
        <location line="+6"/>
        <location line="+7"/>
        <source>The DCP could not be removed.</source>
        <translation>Le DCP n’a pas pu être retiré.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>The reel could not be removed.</source>
        <translation>La bobine n’a pas pu être supprimée.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>The reel could not be downloaded again.</source>
        <translation>La bobine n’a pas pu être retéléchargée.</translation>
    </message>
    <message>
        <location filename="../catalogue/DCPManager.cpp" line="-23"/>
        <source>The package could not be loaded.</source>
        <translation>Le paquet n’a pas pu être chargé.</translation>
    </message>
    <message>
        <location line="+46"/>
        <source>The DCPs could not be sorted.</source>
        <translation>Les DCP n’ont pas pu être triés.</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>The search could not be applied.</source>
        <translation>La recherche n’a pas pu être appliquée.</translation>
    </message>
    <message>
        <location filename="../catalogue/Setting.cpp" line="+49"/>
        <source>The settings could not be saved.</source>
        <translation>Les réglages n’ont pas pu être enregistrés.</translation>
    </message>
</context>
<context>
    <name>globals</name>
    <message>
        <location filename="../qml/globals.js" line="+61"/>
        <location line="+9"/>
        <source>Completed</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <location line="-8"/>
        <source>Waiting for Tarn to confirm</source>
        <translation>En attente de confirmation par Tarn</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+9"/>
        <source>Downloading</source>
        <translation>Téléchargement</translation>
    </message>
    <message>
        <location line="-8"/>
        <location line="+9"/>
        <source>Pending</source>
        <translation>En attente</translation>
    </message>
    <message>
        <location line="-8"/>
        <source>Validating, please wait</source>
        <translation>Vérification, veuillez patienter</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Corrupted</source>
        <translation>Corrompu</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Queued for redownload</source>
        <translation>En file pour nouveau téléchargement</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Waiting for Tarn</source>
        <translation>Attente de Tarn</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Validating</source>
        <translation>Vérification</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Failed</source>
        <translation>Échec</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Queued</source>
        <translation>En file</translation>
    </message>
    <message>
        <location line="+42"/>
        <source>bytes</source>
        <translation>octets</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>GB</source>
        <translation>Go</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>MB</source>
        <translation>Mo</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>kB</source>
        <translation>ko</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Mbps</source>
        <translation>Mbit/s</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Gbps</source>
        <translation>Gbit/s</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Remaining time: %1h %2m %3s (%4%5)</source>
        <translation>Temps restant&#xa0;: %1 h %2 min %3 s (%4%5)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../qml/main.qml" line="+16"/>
        <source>Tolvane Downloader %1 — %2%</source>
        <translation>Tolvane Downloader %1 — %2&#xa0;%</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Tolvane Downloader %1</source>
        <translation>Tolvane Downloader %1</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>© 2026 Tolvane. All rights reserved.</source>
        <translation>© 2026 Tolvane. Tous droits réservés.</translation>
    </message>
    <message>
        <location line="+34"/>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Load File</source>
        <translation>&amp;Charger un fichier</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Speed &amp;Schedule…</source>
        <translation>&amp;Calendrier de débit…</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Start with the desktop session and resume downloads</source>
        <translation>Démarrer avec la session et reprendre les téléchargements</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>&amp;About</source>
        <translation>À &amp;propos</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Exit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Please choose a file</source>
        <translation>Choisissez un fichier</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>DCP Package (*.orvdcp)</source>
        <translation>Paquet DCP (*.orvdcp)</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>Tolvane Downloader<byte value="xd"/>
Version %1<byte value="xd"/>
%2<byte value="xd"/>
</source>
        <translation>Tolvane Downloader<byte value="xd"/>
Version %1<byte value="xd"/>
%2<byte value="xd"/>
</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Downloads are paused</source>
        <translation>Téléchargements en pause</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Your downloads are paused.</source>
        <translation>Vos téléchargements sont en pause.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Would you like to resume?</source>
        <translation>Voulez-vous les reprendre&#xa0;?</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Warning...</source>
        <translation>Attention...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>You are about to delete a Reel.<byte value="xd"/>
<byte value="xd"/>
This will DELETE the files on your hard drive. The Reel and all of it&apos;s assets will be removed.</source>
        <translation>Vous allez supprimer une bobine.<byte value="xd"/>
<byte value="xd"/>
Ses fichiers seront EFFACÉS de votre disque dur. La bobine et tous ses éléments seront retirés.</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Would you like to continue ?</source>
        <translation>Voulez-vous continuer&#xa0;?</translation>
    </message>
    <message>
        <location line="+69"/>
        <source>LOAD FILE</source>
        <translation>CHARGER UN FICHIER</translation>
    </message>
    <message>
        <location line="+11"/>
        <location line="+8"/>
        <source>PAUSE</source>
        <translation>METTRE EN PAUSE</translation>
    </message>
    <message>
        <location line="-3"/>
        <source>RESUME</source>
        <translation>REPRENDRE</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>LAUNCH TARN</source>
        <translation>OUVRIR TARN</translation>
    </message>
    <message>
        <location line="+121"/>
        <source>Search DCPs</source>
        <translation>Rechercher des DCP</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>Search DCPs...</source>
        <translation>Rechercher des DCP...</translation>
    </message>
    <message>
        <location line="+36"/>
        <source>DATE</source>
        <translation>DATE</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>A-Z</source>
        <translation>A-Z</translation>
    </message>
    <message>
        <location line="+106"/>
        <source>&lt;h4&gt;No DCP(s) found&lt;/h4&gt;</source>
        <translation>&lt;h4&gt;Aucun DCP trouvé&lt;/h4&gt;</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>&lt;h4&gt;You are not downloading any DCPs yet. To start downloading please complete the following steps:&lt;/h4&gt;&lt;ul&gt;&lt;li&gt;Click on &quot;Load File&quot; on the left.&lt;/li&gt;&lt;li&gt;Select the small .orvdcp file you downloaded from the Tarn web portal. This is usually found in your Downloads folder. (Note: If you don&apos;t have it yet, click on &quot;LAUNCH &amp;nbsp;TARN&quot; on the left, login, select your film and hit &quot;Download&quot;. After the .orvdcp file downloads to your computer, please return to the first step).&lt;/li&gt;&lt;li&gt;You will be asked where you want to save your DCP file to. Select your download location and hit save. Your download will begin.&lt;/li&gt;&lt;li&gt;&lt;b&gt;IMPORTANT&lt;/b&gt;: If you plan to ingest your DCP using a USB hard drive DO NOT DOWNLOAD ONTO YOUR COMPUTER’S LOCAL HARD DRIVE FIRST! Instead, download your DCP directly onto your USB hard drive so that Tolvane can verify your download and fix corruptions before you ingest.&lt;/li&gt;&lt;li&gt;You can pause the download at any time by hitting pause or just quitting this application. When you open the application again the download will resume from where it left off.&lt;/li&gt;&lt;li&gt;If you get stuck, give us a call during office hours on %1&lt;/li&gt;&lt;/ul&gt;</source>
        <translation>&lt;h4&gt;Vous ne téléchargez encore aucun DCP. Pour commencer un téléchargement, suivez ces étapes&#xa0;:&lt;/h4&gt;&lt;ul&gt;&lt;li&gt;Cliquez sur «&#xa0;CHARGER UN FICHIER&#xa0;» à gauche.&lt;/li&gt;&lt;li&gt;Choisissez le petit fichier .orvdcp téléchargé depuis le portail web Tarn, d’ordinaire dans votre dossier Téléchargements. (Si vous ne l’avez pas encore, cliquez sur «&#xa0;OUVRIR &amp;nbsp;TARN&#xa0;» à gauche, connectez-vous, choisissez votre film et cliquez sur «&#xa0;Download&#xa0;». Une fois le fichier .orvdcp arrivé sur votre ordinateur, revenez à la première étape.)&lt;/li&gt;&lt;li&gt;On vous demandera où enregistrer votre DCP. Choisissez l’emplacement et validez&#xa0;: le téléchargement commence.&lt;/li&gt;&lt;li&gt;&lt;b&gt;IMPORTANT&lt;/b&gt;&#xa0;: si vous ingérez votre DCP depuis un disque dur USB, NE LE TÉLÉCHARGEZ PAS D’ABORD SUR LE DISQUE INTERNE DE VOTRE ORDINATEUR&#xa0;! Téléchargez-le directement sur le disque USB, pour que Tolvane vérifie votre téléchargement et répare les fichiers corrompus avant l’ingest.&lt;/li&gt;&lt;li&gt;Vous pouvez interrompre le téléchargement à tout moment avec «&#xa0;METTRE EN PAUSE&#xa0;» ou en quittant l’application. À sa prochaine ouverture, le téléchargement reprend là où il s’était arrêté.&lt;/li&gt;&lt;li&gt;En cas de difficulté, appelez-nous aux heures de bureau au %1&lt;/li&gt;&lt;/ul&gt;</translation>
    </message>
    <message>
        <location line="+48"/>
        <source>Speed limit: </source>
        <translation>Limite de débit&#xa0;: </translation>
    </message>
    <message>
        <location line="+23"/>
        <source>Unlimited</source>
        <translation>Illimité</translation>
    </message>
    <message>
        <location line="+83"/>
        <source>(scheduled)</source>
        <translation>(programmée)</translation>
    </message>
</context>
</TS>
