// Jaselle in a browser: one WebSocket to the hub that served this page. The hub frames what is
// sent here as a desktop node frames its user's lines, and sends every line of the conversation
// decoded: {color, name, text, notice}. Everything shown goes in as text, never as markup.
'use strict';

const MAX_LINES = 2000;
const FIRST_WAIT_S = 2;
const LONGEST_WAIT_S = 60;

const $ = (id) => document.getElementById(id);
const mesgs = $('mesgs');
const etat = $('etat');
const edtMessage = $('edtMessage');
const btnEnvoyer = $('btnEnvoyer');
const btnNouveaux = $('btnNouveaux');

const stored = {
  get name() { return localStorage.getItem('jaselle.nom') || ''; },
  set name(v) { localStorage.setItem('jaselle.nom', v); },
  get color() { return localStorage.getItem('jaselle.couleur') || '#000080'; },
  set color(v) { localStorage.setItem('jaselle.couleur', v); },
  get sound() { return localStorage.getItem('jaselle.son') === '1'; },
  set sound(v) { localStorage.setItem('jaselle.son', v ? '1' : '0'); },
};

let socket = null;
let wait = FIRST_WAIT_S;
let retryTimer = null;
let unread = 0;
let audio = null;

// ---- The conversation ---------------------------------------------------------------------

// A line outside the text a browser may show (a control character) is shown as U+FFFD.
function visible(text) {
  return text.replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '\ufffd');
}

const LINK = /https?:\/\/[^\s<>"]+/g;

// The text with its http and https addresses as links, in a new tab, nothing else as markup.
function appendText(parent, text) {
  let last = 0;
  for (const m of text.matchAll(LINK)) {
    let href = m[0].replace(/[.,;:!?)\]'"]+$/, '');
    let url = null;
    try { url = new URL(href); } catch (e) { url = null; }
    if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) continue;
    parent.append(document.createTextNode(text.slice(last, m.index)));
    const a = document.createElement('a');
    a.href = url.href;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.textContent = href;
    parent.append(a);
    last = m.index + href.length;
  }
  parent.append(document.createTextNode(text.slice(last)));
}

function atEnd() {
  return mesgs.scrollHeight - mesgs.scrollTop - mesgs.clientHeight < 8;
}

function add(node) {
  const follow = atEnd();
  mesgs.append(node);
  while (mesgs.childElementCount > MAX_LINES) mesgs.firstElementChild.remove();
  if (follow) mesgs.scrollTop = mesgs.scrollHeight;
  else btnNouveaux.hidden = false;
}

// As the desktop transcript draws it: the sender's field in its colour, the text in black, a
// notice in italic, a line whose text holds the user's name in bold.
function lineNode(line, earlier) {
  const p = document.createElement('p');
  p.className = 'line';
  if (earlier) p.classList.add('earlier');
  const name = stored.name;
  if (line.notice) p.classList.add('notice');
  if (name && line.text.includes(name)) p.classList.add('mention');
  if (line.name !== null) {
    const s = document.createElement('span');
    s.className = 'sender';
    s.style.color = /^#[0-9a-f]{6}$/i.test(line.color) ? line.color : '#000000';
    s.textContent = visible(line.name) + '>';
    p.append(s);
  }
  appendText(p, visible(line.text));
  return p;
}

function status(text) {
  const p = document.createElement('p');
  p.className = 'line status';
  p.textContent = text;
  add(p);
}

function separator(text) {
  const p = document.createElement('p');
  p.className = 'separator';
  p.textContent = text;
  add(p);
}

function received(msg) {
  if (!Array.isArray(msg.lines)) return;
  if (msg.earlier) separator('— messages précédents —');
  for (const line of msg.lines) {
    if (typeof line !== 'object' || line === null || typeof line.text !== 'string') continue;
    add(lineNode(line, msg.earlier));
  }
  if (msg.earlier) {
    separator('— maintenant —');
    return;
  }
  if (msg.own) return;
  if (document.hidden) {
    unread += msg.lines.length;
    document.title = `(${unread}) Jaselle`;
  }
  if (stored.sound) beep();
}

function beep() {
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 880;
    gain.gain.value = 0.1;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.12);
  } catch (e) { /* no sound here: the chat goes on */ }
}

// ---- The connection -----------------------------------------------------------------------

function send(obj) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(obj));
}

function setConnected(on) {
  edtMessage.disabled = !on;
  btnEnvoyer.disabled = !on;
  // The field could not take the focus while it was off; it takes it now unless the user is
  // somewhere else.
  if (on && (document.activeElement === document.body || document.activeElement === null)) {
    edtMessage.focus();
  }
}

function connect() {
  clearInterval(retryTimer);
  retryTimer = null;
  etat.textContent = 'connexion…';
  etat.classList.remove('coupe');
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onopen = () => {
    wait = FIRST_WAIT_S;
    etat.textContent = 'connecté';
    setConnected(true);
    send({ t: 'hello', name: stored.name, color: stored.color });
  };
  socket.onmessage = (event) => {
    let msg;
    try { msg = JSON.parse(event.data); } catch (e) { return; }
    if (msg.t === 'lines') received(msg);
    else if (msg.t === 'error' && typeof msg.text === 'string') status('Refusé par le hub : ' + msg.text);
  };
  socket.onclose = (event) => {
    setConnected(false);
    socket = null;
    if (event.code === 1001) status('Le serveur a coupé');
    else if (event.reason) status('Connexion fermée : ' + event.reason);
    retry();
  };
}

// As the desktop node tries again: 2 s, then twice the last wait up to 60 s, each within 10 %.
function retry() {
  let left = Math.max(1, Math.round(wait * (0.9 + Math.random() * 0.2)));
  wait = Math.min(wait * 2, LONGEST_WAIT_S);
  const show = () => {
    etat.textContent = `reconnexion dans ${left} s`;
    etat.classList.add('coupe');
  };
  show();
  retryTimer = setInterval(() => {
    left -= 1;
    if (left <= 0) connect();
    else show();
  }, 1000);
}

// ---- The controls -------------------------------------------------------------------------

// What a text field can hold but a line cannot: tabs and line breaks become blanks.
function oneLine(text) {
  return text.replace(/[\u0000-\u001f\u007f]/g, ' ');
}

$('envoi').addEventListener('submit', (event) => {
  event.preventDefault();
  const text = oneLine(edtMessage.value);
  if (!text || !socket) return;
  send({ t: 'say', text });
  edtMessage.value = '';
});

btnNouveaux.addEventListener('click', () => {
  mesgs.scrollTop = mesgs.scrollHeight;
  btnNouveaux.hidden = true;
});
mesgs.addEventListener('scroll', () => { if (atEnd()) btnNouveaux.hidden = true; });

const reglages = $('reglages');
const btnReglages = $('btnReglages');
btnReglages.addEventListener('click', () => {
  reglages.hidden = !reglages.hidden;
  btnReglages.setAttribute('aria-expanded', String(!reglages.hidden));
  if (!reglages.hidden) {
    $('edtNom').value = stored.name;
    $('edtCouleur').value = stored.color;
    $('ckbSon').checked = stored.sound;
    $('edtNom').focus();
  }
});
reglages.addEventListener('submit', (event) => {
  event.preventDefault();
  const name = oneLine($('edtNom').value).trim();
  if (!name) return;
  if (name !== stored.name) {
    stored.name = name;
    send({ t: 'name', name });
  }
  if ($('edtCouleur').value !== stored.color) {
    stored.color = $('edtCouleur').value;
    send({ t: 'color', color: stored.color });
  }
  stored.sound = $('ckbSon').checked;
  reglages.hidden = true;
  btnReglages.setAttribute('aria-expanded', 'false');
  edtMessage.focus();
});

document.addEventListener('visibilitychange', () => {
  if (!document.hidden) {
    unread = 0;
    document.title = 'Jaselle';
  }
});

// The name is asked once, then kept in this browser with the colour.
function start() {
  if (stored.name) {
    connect();
    return;
  }
  const bienvenue = $('bienvenue');
  bienvenue.hidden = false;
  $('edtPremiereCouleur').value = stored.color;
  $('edtPremierNom').focus();
  bienvenue.addEventListener('submit', (event) => {
    event.preventDefault();
    const name = oneLine($('edtPremierNom').value).trim();
    if (!name) return;
    stored.name = name;
    stored.color = $('edtPremiereCouleur').value;
    bienvenue.hidden = true;
    connect();
  });
}

start();
