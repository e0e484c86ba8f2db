(function () {
  'use strict';
  var audio = document.getElementById('veAudio');
  var player = document.getElementById('ap');
  if (!audio || !player) { return; }

  var icon = document.getElementById('apIcon');
  var current = document.getElementById('apCur');
  var total = document.getElementById('apDur');
  var bar = document.getElementById('apBar');
  var fill = document.getElementById('apBarFill');

  player.style.display = 'flex';

  function timeText(s) {
    if (!isFinite(s) || s < 0) { return '--:--'; }
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    var sec = Math.floor(s % 60);
    var ss = sec < 10 ? '0' + sec : '' + sec;
    if (h > 0) { return h + ':' + (m < 10 ? '0' + m : m) + ':' + ss; }
    return m + ':' + ss;
  }

  function showDuration() { total.textContent = timeText(audio.duration); }
  audio.addEventListener('loadedmetadata', showDuration);
  audio.addEventListener('durationchange', showDuration);
  if (audio.readyState >= 1) { showDuration(); }

  audio.addEventListener('play', function () { icon.textContent = '\u23F8'; });
  audio.addEventListener('pause', function () { icon.textContent = '\u25B6'; });
  audio.addEventListener('ended', function () { icon.textContent = '\u25B6'; });

  // The spoken words, read once and ordered by their start.
  var words = [];
  var spans = document.querySelectorAll('.word[data-s]');
  for (var i = 0; i < spans.length; i++) {
    words.push({ el: spans[i], s: parseFloat(spans[i].getAttribute('data-s')), e: parseFloat(spans[i].getAttribute('data-e')) });
  }
  words.sort(function (a, b) { return a.s - b.s; });

  // Reading by hand pauses the following for a moment.
  var scrolling = false;
  var scrollTimer = null;
  function markScrolling() {
    scrolling = true;
    if (scrollTimer) { clearTimeout(scrollTimer); }
    scrollTimer = setTimeout(function () { scrolling = false; }, 2500);
  }
  window.addEventListener('wheel', markScrolling, { passive: true });
  window.addEventListener('touchmove', markScrolling, { passive: true });

  function wordAt(t) {
    var lo = 0, hi = words.length - 1, found = -1;
    while (lo <= hi) {
      var mid = (lo + hi) >> 1;
      if (words[mid].s <= t) { found = mid; lo = mid + 1; } else { hi = mid - 1; }
    }
    if (found < 0 || !(words[found].e > t)) { return null; }
    return words[found];
  }

  var active = null;
  function highlight(t) {
    var word = wordAt(t);
    if (word === active) { return; }
    if (active) { active.el.classList.remove('word--active'); }
    active = word;
    if (!word) { return; }
    word.el.classList.add('word--active');
    if (scrolling || audio.paused) { return; }
    var box = word.el.getBoundingClientRect();
    if (box.top < 90 || box.bottom > window.innerHeight - 70) {
      word.el.scrollIntoView({ behavior: 'smooth', block: 'center' });
    }
  }

  audio.addEventListener('timeupdate', function () {
    var t = audio.currentTime;
    current.textContent = timeText(t);
    var d = audio.duration;
    if (!d || isNaN(d)) { d = 1; }
    fill.style.width = (t / d * 100).toFixed(2) + '%';
    highlight(t);
  });

  // A refused or interrupted start (a pause right after, a browser that
  // wants a gesture first) leaves the player paused, without an error.
  function play() {
    var started = audio.play();
    if (started && started.catch) { started.catch(function () {}); }
  }

  window.seekTo = function (seconds) {
    audio.currentTime = seconds;
    if (audio.paused) { play(); }
  };
  window.apToggle = function () {
    if (audio.paused) { play(); } else { audio.pause(); }
  };
  window.apSetRate = function (value) {
    audio.playbackRate = parseFloat(value);
  };
  window.apBarClick = function (event) {
    var box = bar.getBoundingClientRect();
    var fraction = box.width > 0 ? (event.clientX - box.left) / box.width : 0;
    fraction = Math.min(1, Math.max(0, fraction));
    if (isFinite(audio.duration)) { audio.currentTime = fraction * audio.duration; }
  };
})();
