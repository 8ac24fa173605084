#!/usr/bin/python3
"""What a screen reader hears: the real program's accessibility tree read through AT-SPI.

    atspi_names.py <path to the jaselle program> [en]

With "en" the program runs with [window] language=en and every name is checked in English.

Run under with-xvfb.sh inside dbus-run-session (the AT-SPI bus starts on demand). Checks that
every push button, radio button and check box of the main window, of the sound options
dialog and of the preferences dialog is named by its visible caption, that the edit boxes of the
top bar and of the preferences dialog are named by their labels, that a window is named by its title, and that the connect button's name follows its
caption: "Connecter", then "Déconnecter" once a client is accepted, then "Connecter" again when
the last client has gone, and that a link in the transcript is underlined in the text's
attributes and is a child with the role "link". The program listens on port 2200. Exit 0 on
success.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testkit import wait_for  # noqa: E402

CLICKABLE = {"push button", "radio button", "check box"}

# The names in English, for the run with [window] language=en.
ENGLISH = {
    "Client et Serveur": "Client and Server", "Client": "Client", "Connecter": "Connect",
    "D\u00e9connecter": "Disconnect", "Envoyer": "Send", "Pr\u00e9c\u00e9dent": "Previous",
    "Suivant": "Next", "Fermer": "Close", "nouveaux messages \u2193": "new messages \u2193",
    "Connecter sur": "Connect to", "Votre nom": "Your name",
    "Options sonores...": "Sound options...", "OK": "OK", "Annuler": "Cancel",
    "Jouer un son lors de la r\u00e9ception d'un message": "Play a sound when a message arrives",
    "Son par d\u00e9faut": "Default sound", "Fichier wav": "WAV file", "Parcourir...": "Browse...",
    "Pr\u00e9f\u00e9rences": "Preferences",
    "Se reconnecter automatiquement": "Reconnect automatically",
    "D\u00e9tecter les connexions perdues": "Detect lost connections",
    "Annoncer ce n\u0153ud sur le r\u00e9seau local": "Announce this node on the local network",
    "Son et clignotement seulement si la fen\u00eatre est inactive":
        "Sound and flashing only when the window is inactive",
    "Ic\u00f4ne dans la zone de notification": "Icon in the notification area",
    "Afficher une barre d'\u00e9tat": "Show a status bar",
    "Afficher l'heure des messages": "Show the time of messages",
    "Assombrir les couleurs trop claires": "Darken colours that are too light",
    "Retirer": "Remove", "Mots d'alerte": "Alert words",
    "Notifications du bureau": "Desktop notifications", "Personnes ignor\u00e9es": "Ignored people",
    "Langue": "Language", "Messages re\u00e7us": "Messages received",
    "Garder l'historique de la conversation": "Keep a history of the conversation",
    "Effacer l'historique": "Erase the history",
}
LANGUAGE = sys.argv[2] if len(sys.argv) > 2 else "fr"


def t(french):
    """The name as the interface's language gives it."""
    return ENGLISH[french] if LANGUAGE == "en" else french




def find_app(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that left while we looked
            continue
    return None


def nodes(root, depth=0):
    """Every accessible under root, depth first (bounded: a window has a few dozen)."""
    if root is None or depth > 12:
        return
    yield root
    for i in range(min(root.childCount, 200)):
        yield from nodes(root.getChildAtIndex(i), depth + 1)


def window_named(app, title):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.name == title:
            return w
    return None


def showing(app, title):
    w = window_named(app, title)
    return w is not None and w.getState().contains(pyatspi.STATE_SHOWING)


def controls(window):
    return [(n.getRoleName(), n.name) for n in nodes(window) if n.getRoleName() in CLICKABLE]


def connect_button(window):
    for n in nodes(window):
        if n.getRoleName() == "push button" and n.name in (t("Connecter"), t("D\u00e9connecter")):
            return n
    return None


def labelled_by(node):
    return [t.name for r in node.getRelationSet()
            if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for t in (r.getTarget(i) for i in range(r.getNTargets()))]


def check(condition, message, failures):
    if not condition:
        failures.append(message)
        print("FAIL: " + message)


def main():
    program = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="jaselle-atspi-")
    failures = []
    proc = None
    try:
        # A copy in a folder of its own, so its settings file is the test's.
        shutil.copy(program, os.path.join(work, "jaselle"))
        env = dict(os.environ, HOME=work, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        if LANGUAGE != "fr":
            os.makedirs(os.path.join(work, "config", "jaselle"))
            with open(os.path.join(work, "config", "jaselle", "jaselle.conf"), "w") as f:
                f.write("[window]\nlanguage=%s\n" % LANGUAGE)
        proc = subprocess.Popen([os.path.join(work, "jaselle")], env=env, cwd=work)
        app = wait_for(lambda: find_app(proc.pid), 20, "the program on the AT-SPI bus")
        main_window = wait_for(lambda: window_named(app, "Jaselle"), 20, "the main window")
        wait_for(lambda: connect_button(main_window), 10, "the connect button")

        # With the find bar's buttons and the transcript's "nouveaux messages" button, hidden
        # until used but named all the same.
        expected = [("radio button", t("Client et Serveur")), ("radio button", t("Client")),
                    ("push button", t("Connecter")), ("push button", t("Envoyer")),
                    ("push button", t("Pr\u00e9c\u00e9dent")), ("push button", t("Suivant")),
                    ("push button", t("Fermer")), ("push button", t("nouveaux messages \u2193"))]
        check(sorted(controls(main_window)) == sorted(expected),
              "main window controls %r, expected %r" % (controls(main_window), expected), failures)

        edits = {}
        for n in nodes(main_window):
            if n.getRoleName() == "text":
                edits[n.name] = labelled_by(n)
        for label in (t("Connecter sur"), t("Votre nom")):
            check(edits.get(label) == [label],
                  "an edit named %r labelled by it (edits: %r)" % (label, edits), failures)

        # The caption is the node's state; the name follows it.
        button = connect_button(main_window)
        peer = socket.create_connection(("127.0.0.1", 2200), timeout=10)
        wait_for(lambda: button.name == t("D\u00e9connecter"), 10, "the name 'D\u00e9connecter'")

        # A link in the transcript reads as one: underlined in the text's attributes, and a
        # child of the transcript with the role "link" named by its address.
        peer.sendall(b"000000ffBob> voir https://exemple.fr/a et la suite\r\n")
        transcript = wait_for(lambda: next((n for n in nodes(main_window)
                                            if n.name == t("Messages re\u00e7us")), None),
                              10, "the transcript")
        text = transcript.queryText()
        wait_for(lambda: "https://exemple.fr/a" in text.getText(0, -1), 10, "the line read")
        at = text.getText(0, -1).index("https://exemple.fr/a")
        attributes, start, end = text.getAttributeRun(at + 3, False)
        check("underline:single" in attributes and end - start == len("https://exemple.fr/a"),
              "the link's attributes %r over %d..%d" % (attributes, start, end), failures)
        plain = text.getAttributeRun(at - 2, False)[0]
        check(not any("underline" in a for a in plain), "the text before the link %r" % plain, failures)
        links = [transcript.getChildAtIndex(i) for i in range(transcript.childCount)]
        links = [c for c in links if c is not None and c.getRoleName() == "link"]
        check([c.name for c in links] == ["https://exemple.fr/a"],
              "the transcript's links %r" % [c.name for c in links], failures)
        peer.close()
        wait_for(lambda: button.name == t("Connecter"), 10, "the name 'Connecter' again")

        # The sound options dialog, opened with Ctrl+O as a user would.
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Jaselle$"],
                             check=True, capture_output=True, text=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "300", "200", "click", "1"],
                       check=True)
        subprocess.run(["xdotool", "key", "ctrl+o"], check=True)
        dialog = wait_for(lambda: window_named(app, t("Options sonores...")), 10,
                          "the dialog 'Options sonores...' named by its title")
        expected = [("push button", t("OK")), ("push button", t("Annuler")),
                    ("check box", t("Jouer un son lors de la r\u00e9ception d'un message")),
                    ("radio button", t("Son par d\u00e9faut")), ("radio button", t("Fichier wav")),
                    ("push button", t("Parcourir..."))]
        check(sorted(controls(dialog)) == sorted(expected),
              "dialog controls %r, expected %r" % (controls(dialog), expected), failures)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_for(lambda: not showing(app, t("Options sonores...")), 10, "the sound options dialog to close")

        # The preferences dialog, opened with Ctrl+P (no window manager gives the focus back).
        subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=False)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "300", "200", "click", "1"],
                       check=True)
        subprocess.run(["xdotool", "key", "ctrl+p"], check=True)
        prefs = wait_for(lambda: window_named(app, t("Pr\u00e9f\u00e9rences")), 10,
                         "the dialog 'Pr\u00e9f\u00e9rences' named by its title")
        expected = [("check box", t("Se reconnecter automatiquement")),
                    ("check box", t("D\u00e9tecter les connexions perdues")),
                    ("check box", t("Annoncer ce n\u0153ud sur le r\u00e9seau local")),
                    ("check box", t("Son et clignotement seulement si la fen\u00eatre est inactive")),
                    ("check box", t("Ic\u00f4ne dans la zone de notification")),
                    ("check box", t("Afficher une barre d'\u00e9tat")),
                    ("check box", t("Afficher l'heure des messages")),
                    ("check box", t("Assombrir les couleurs trop claires")),
                    ("push button", t("Retirer")),
                    ("check box", t("Garder l'historique de la conversation")),
                    ("push button", t("Effacer l'historique")),
                    ("push button", t("OK")), ("push button", t("Annuler"))]
        check(sorted(controls(prefs)) == sorted(expected),
              "preferences controls %r, expected %r" % (controls(prefs), expected), failures)
        named = {}
        for n in nodes(prefs):
            if n.getRoleName() in ("text", "combo box", "list"):
                named.setdefault(n.getRoleName(), []).append((n.name, labelled_by(n)))
        words = t("Mots d'alerte")
        check(any(name == words and words in by for name, by in named.get("text", [])),
              "the words' edit named and labelled %r (%r)" % (words, named), failures)
        for label in (t("Notifications du bureau"), t("Langue")):
            check(any(label in by for _, by in named.get("combo box", [])),
                  "a combo box labelled %r (%r)" % (label, named), failures)
        ignored = t("Personnes ignor\u00e9es")
        check(any(name == ignored for name, _ in named.get("list", [])),
              "the list named %r (%r)" % (ignored, named), failures)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
    finally:
        if proc is not None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("OK (%s): every caption is its control's name, the labels name the edits, the link is read" % LANGUAGE)
    return 0


if __name__ == "__main__":
    sys.exit(main())
