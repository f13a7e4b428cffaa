// The replay page's script: rebuilds every recorded vessel from the meshes
// the host loaded, poses it at the moment under the time cursor, and keeps
// the time line, the figures, the HUD text and the event list in step.
//
// Host coordinates are left-handed (x right, y up, z forward); three.js is
// right-handed, so every position and direction goes over with z negated,
// and a rotation M becomes S M S with S = diag(1, 1, -1).
(function () {
  'use strict';

  var errors = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message || e)); });

  var D = JSON.parse(document.getElementById('replay-data').textContent);
  var $ = function (id) { return document.getElementById(id); };

  function fatal(text) {
    var f = $('fatal');
    f.textContent = text;
    f.style.display = 'block';
    errors.push(text);
    $('replay-state').textContent = JSON.stringify({ ready: true, errors: errors }).replace(/[<>&]/g, ' ');
    document.body.setAttribute('data-ready', '1');
  }

  // ---------------- vector helpers (plain arrays, host components) ----------------
  function sub(a, b) { return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]; }
  function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  function len(a) { return Math.sqrt(dot(a, a)); }
  // The host's cross product in its left-handed components.
  function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
  // Rotation about a unit axis with the host's rule (physical right-hand
  // rule in left-handed components): v cos - (a x v) sin + a (a.v)(1 - cos).
  function rotate(v, a, ang) {
    var c = Math.cos(ang), s = Math.sin(ang), axv = cross(a, v), d = dot(a, v) * (1 - c);
    return [v[0] * c - axv[0] * s + a[0] * d, v[1] * c - axv[1] * s + a[1] * d, v[2] * c - axv[2] * s + a[2] * d];
  }
  function qmat(q) {  // w, x, y, z -> row-major 3x3
    var w = q[0], x = q[1], y = q[2], z = q[3];
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]];
  }
  function mmul(a, b) {
    var r = [[0, 0, 0], [0, 0, 0], [0, 0, 0]];
    for (var i = 0; i < 3; ++i) for (var j = 0; j < 3; ++j) for (var k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
  }
  function mv(m, v) { return [dot(m[0], v), dot(m[1], v), dot(m[2], v)]; }
  function lerp(a, b, f) { return a + (b - a) * f; }
  function clamp(x, a, b) { return Math.max(a, Math.min(b, x)); }

  // ---------------- the local frame ----------------
  var REF = D.reference;
  var H = [REF.east, REF.up, REF.north];  // planet-fixed -> local horizon (x east, y up, z north)
  function localOf(p) { return mv(H, sub(p, REF.origin)); }
  function threeOf(v) { return new THREE.Vector3(v[0], v[1], -v[2]); }
  var R = D.planet.radius;
  // Centre of the planet in local horizon coordinates.
  var centreLocal = localOf([0, 0, 0]);

  // ---------------- record lookup ----------------
  // Index of the last frame at or before t (-1 before the first).
  function frameAt(ts, t) {
    var lo = 0, hi = ts.length - 1;
    if (hi < 0 || t < ts[0]) return -1;
    if (t >= ts[hi]) return hi;
    while (hi - lo > 1) {
      var mid = (lo + hi) >> 1;
      if (ts[mid] <= t) lo = mid; else hi = mid;
    }
    return lo;
  }
  // Sparse channels ([frame, value] in frame order): the value in force at frame k.
  function sparseAt(list, k) {
    var lo = 0, hi = list.length - 1;
    if (hi < 0 || list[0][0] > k) return null;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (list[mid][0] <= k) lo = mid; else hi = mid - 1;
    }
    return list[lo][1];
  }
  function sparseIndex(list, k) {
    var lo = 0, hi = list.length - 1;
    if (hi < 0 || list[0][0] > k) return -1;
    while (lo < hi) {
      var mid = (lo + hi + 1) >> 1;
      if (list[mid][0] <= k) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  var F = D.figures;
  var T0 = F.t.length ? F.t[0] : 0;
  var T1 = Math.max(D.end_time, F.t.length ? F.t[F.t.length - 1] : 0);

  // Position, velocity and attitude of a vessel at t: cubic Hermite between
  // frames on the recorded velocities, normalised linear blend of the
  // quaternions. Null outside the vessel's life.
  function poseAt(vs, t) {
    var fr = vs.frames, k = frameAt(fr.t, t);
    if (k < 0) return null;
    var last = fr.t.length - 1;
    if (k === last && t > fr.t[last] + 1e-6 && vs.ended) return null;
    var p = function (i, c) { return fr.p[3 * i + c]; }, v = function (i, c) { return fr.v[3 * i + c]; };
    var q = function (i, c) { return fr.q[4 * i + c]; };
    if (k === last || t <= fr.t[k]) {
      return { k: k, f: 0, pos: [p(k, 0), p(k, 1), p(k, 2)], quat: [q(k, 0), q(k, 1), q(k, 2), q(k, 3)] };
    }
    var h = fr.t[k + 1] - fr.t[k], s = (t - fr.t[k]) / h;
    var h00 = 2 * s * s * s - 3 * s * s + 1, h10 = s * s * s - 2 * s * s + s, h01 = -2 * s * s * s + 3 * s * s,
        h11 = s * s * s - s * s;
    var pos = [0, 1, 2].map(function (c) {
      return h00 * p(k, c) + h10 * h * v(k, c) + h01 * p(k + 1, c) + h11 * h * v(k + 1, c);
    });
    var qa = [0, 1, 2, 3].map(function (c) { return q(k, c); }), qb = [0, 1, 2, 3].map(function (c) { return q(k + 1, c); });
    if (qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3] < 0) qb = qb.map(function (x) { return -x; });
    var qq = [0, 1, 2, 3].map(function (c) { return lerp(qa[c], qb[c], s); });
    var n = Math.sqrt(qq[0] * qq[0] + qq[1] * qq[1] + qq[2] * qq[2] + qq[3] * qq[3]);
    return { k: k, f: s, pos: pos, quat: qq.map(function (x) { return x / n; }) };
  }

  // A figure between two kept frames; NaN where either has no value.
  function figureAt(name, t) {
    var k = frameAt(F.t, t);
    if (k < 0) k = 0;
    var a = F[name][k];
    if (a === null) return NaN;
    if (k + 1 < F.t.length && t > F.t[k]) {
      var b = F[name][k + 1];
      if (b === null) return NaN;
      a = lerp(a, b, (t - F.t[k]) / (F.t[k + 1] - F.t[k]));
    }
    return a;
  }
  var NONE = '\u2014';  // a figure with no value
  function fmt(v, digits, unit) { return isFinite(v) ? v.toFixed(digits) + (unit || '') : NONE; }
  function metres(m) { return !isFinite(m) ? NONE : Math.abs(m) < 1000 ? m.toFixed(Math.abs(m) < 10 ? 2 : 0) + ' m' : (m / 1000).toFixed(2) + ' km'; }

  // ---------------- three.js scene ----------------
  var view = $('view');
  var renderer;
  try {
    renderer = new THREE.WebGLRenderer({ antialias: true, logarithmicDepthBuffer: true, preserveDrawingBuffer: true });
  } catch (e) {
    fatal('This browser cannot draw WebGL here: ' + e.message);
    return;
  }
  renderer.setPixelRatio(1);
  view.insertBefore(renderer.domElement, view.firstChild);
  var scene = new THREE.Scene();
  var camera = new THREE.PerspectiveCamera(45, 1, 0.05, 2e7);
  scene.add(new THREE.AmbientLight(0xffffff, 0.45));
  var sun = new THREE.DirectionalLight(0xfff4e0, 0.9);
  sun.position.set(0.4, 1, 0.3);
  scene.add(sun);
  scene.add(sun.target);

  // The ground: a patch that follows the planet's curvature exactly (rings
  // spaced wider with distance), over a coarse sphere a little lower for
  // the far horizon.
  function groundPatch(radius) {
    var rings = 90, seg = 96, pos = [], col = [], idx = [];
    var r0 = 0.5, k = Math.pow(radius / r0, 1 / (rings - 1));
    pos.push(0, 0, 0); col.push(0.55, 0.34, 0.2);
    for (var i = 0; i < rings; ++i) {
      var r = r0 * Math.pow(k, i), drop = R - Math.sqrt(Math.max(0, R * R - r * r));
      for (var j = 0; j < seg; ++j) {
        var a = 2 * Math.PI * j / seg, x = r * Math.cos(a), z = r * Math.sin(a);
        pos.push(x, -drop, z);
        // Deterministic mottling so that motion over the ground shows.
        var n = Math.sin(x * 0.013 + z * 0.007) * Math.cos(z * 0.011 - x * 0.003) * 0.5 +
                Math.sin(x * 0.9 + z * 1.3) * 0.15 + Math.sin(x * 0.00041 - z * 0.00037) * 0.35;
        col.push(0.55 + 0.1 * n, 0.34 + 0.07 * n, 0.2 + 0.04 * n);
      }
    }
    for (var j2 = 0; j2 < seg; ++j2) idx.push(0, 1 + (j2 + 1) % seg, 1 + j2);
    for (var i2 = 0; i2 + 1 < rings; ++i2) {
      for (var j3 = 0; j3 < seg; ++j3) {
        var a0 = 1 + i2 * seg + j3, a1 = 1 + i2 * seg + (j3 + 1) % seg, b0 = a0 + seg, b1 = a1 + seg;
        idx.push(a0, a1, b0, a1, b1, b0);
      }
    }
    var g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.Float32BufferAttribute(pos, 3));
    g.setAttribute('color', new THREE.Float32BufferAttribute(col, 3));
    g.setIndex(idx);
    g.computeVertexNormals();
    return new THREE.Mesh(g, new THREE.MeshLambertMaterial({ vertexColors: THREE.VertexColors }));
  }
  // Places a patch tangent to the surface below a local point.
  function placeOnSurface(obj, local, height) {
    var up = sub(local, centreLocal), n = len(up);
    up = [up[0] / n, up[1] / n, up[2] / n];
    var foot = [centreLocal[0] + up[0] * (R + height), centreLocal[1] + up[1] * (R + height), centreLocal[2] + up[2] * (R + height)];
    obj.position.copy(threeOf(foot));
    obj.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), threeOf(up).normalize());
  }
  var elevation = 0;
  if (D.target && D.target.elevation) elevation = D.target.elevation;
  var planet = new THREE.Mesh(new THREE.SphereBufferGeometry(R - 3000, 96, 64),
                              new THREE.MeshLambertMaterial({ color: 0x7a4a2c }));
  planet.position.copy(threeOf(centreLocal));
  scene.add(planet);
  var nearGround = groundPatch(150e3);
  scene.add(nearGround);
  var farGround = groundPatch(1500e3);
  farGround.position.y = -1;
  scene.add(farGround);
  placeOnSurface(farGround, [0, 0, 0], elevation - 40);

  // ---------------- vessels ----------------
  var textureColour = D.texture_colours || {};
  // A soft round sprite for particles, drawn here so the page needs no image.
  var puff = (function () {
    var c = document.createElement('canvas');
    c.width = c.height = 64;
    var g = c.getContext('2d'), grd = g.createRadialGradient(32, 32, 0, 32, 32, 32);
    grd.addColorStop(0, 'rgba(255,255,255,1)');
    grd.addColorStop(0.5, 'rgba(255,255,255,0.5)');
    grd.addColorStop(1, 'rgba(255,255,255,0)');
    g.fillStyle = grd;
    g.fillRect(0, 0, 64, 64);
    return new THREE.CanvasTexture(c);
  })();
  function buildVessel(vs) {
    var root = new THREE.Group();
    root.matrixAutoUpdate = false;
    var obj = { data: vs, root: root, slots: [], mats: {}, animGroups: [], lastAnim: null, flames: [], streams: [] };
    vs.slots.forEach(function (slot, si) {
      var sg = new THREE.Group();
      sg.position.set(slot.offset[0], slot.offset[1], -slot.offset[2]);
      root.add(sg);
      var meshData = D.meshes[slot.mesh];
      var entry = { group: sg, meshes: [], data: meshData };
      obj.slots.push(entry);
      if (!meshData) return;
      meshData.groups.forEach(function (g, gi) {
        var key = si + ':' + g.mat;
        var mat = obj.mats[key];
        if (!mat) {
          var md = meshData.materials[g.mat] || { kd: [0.7, 0.7, 0.7, 1], ke: [0, 0, 0] };
          mat = new THREE.MeshPhongMaterial({
            color: new THREE.Color(md.kd[0], md.kd[1], md.kd[2]),
            emissive: new THREE.Color(md.ke[0], md.ke[1], md.ke[2]),
            shininess: Math.max(1, md.ns || 20), flatShading: true, side: THREE.DoubleSide,
            transparent: md.kd[3] < 1, opacity: md.kd[3]
          });
          mat.userData = { kd: md.kd.slice(0, 3), ke: md.ke.slice(0), tex: g.tex, slot: si, file: meshData };
          obj.mats[key] = mat;
        }
        var tri = new Float32Array(g.f.length * 3);
        var geo = new THREE.BufferGeometry();
        geo.setAttribute('position', new THREE.BufferAttribute(tri, 3));
        var m = new THREE.Mesh(geo, mat);
        var rec = { mesh: m, rest: g.v, faces: g.f, comps: [], slot: si, group: gi, centroid: null };
        vs.components.forEach(function (c) {
          if (c.mesh === si && c.groups.indexOf(gi) >= 0) rec.comps.push(c);
        });
        fillGeometry(rec, null, vs.components);
        if (rec.comps.length) obj.animGroups.push(rec);
        sg.add(m);
        entry.meshes.push(m);
      });
    });
    vs.exhausts.forEach(function (e) {
      var main = e.w >= 0.25;
      var geo = new THREE.ConeBufferGeometry(0.5, 1, 12, 1, true);
      geo.translate(0, 0.5, 0);  // wide end at the nozzle, the tip one unit out along +y
      var mat = new THREE.MeshBasicMaterial({ color: main ? 0xffb040 : 0x9fc4ff, transparent: true, opacity: main ? 0.85 : 0.4,
                                              blending: THREE.AdditiveBlending, depthWrite: false, side: THREE.DoubleSide });
      var flame = new THREE.Mesh(geo, mat);
      flame.visible = false;
      var d = threeOf(e.dir).normalize();
      flame.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), d);
      flame.position.copy(threeOf(e.pos));
      root.add(flame);
      obj.flames.push({ mesh: flame, data: e });
    });
    vs.streams.forEach(function (s, i) {
      if (s.kind !== 1) return;  // exhaust plumes show as flames; reentry trails as the glow
      var dust = s.light === 1;
      var n = dust ? 400 : 60, pts = new Float32Array(n * 3), seed = 12345 + i;
      var rnd = function () { seed = (seed * 16807) % 2147483647; return seed / 2147483647; };
      for (var j = 0; j < n; ++j) {
        var a = rnd() * 2 * Math.PI, r = Math.sqrt(rnd()), h = rnd();
        if (dust) { pts[3 * j] = Math.cos(a) * r; pts[3 * j + 1] = h * 0.25; pts[3 * j + 2] = Math.sin(a) * r; }
        else { var u = rnd() * 2 - 1, w = Math.sqrt(1 - u * u); pts[3 * j] = w * Math.cos(a) * r; pts[3 * j + 1] = u * r; pts[3 * j + 2] = w * Math.sin(a) * r; }
      }
      var geo = new THREE.BufferGeometry();
      geo.setAttribute('position', new THREE.BufferAttribute(pts, 3));
      var mat = new THREE.PointsMaterial({ color: dust ? 0xa07850 : 0xff7a30, size: dust ? 2.2 : 2.5, transparent: true, map: puff,
                                           opacity: dust ? 0.75 : 0.5, depthWrite: false,
                                           blending: dust ? THREE.NormalBlending : THREE.AdditiveBlending });
      var cloud = new THREE.Points(geo, mat);
      cloud.visible = false;
      cloud.frustumCulled = false;
      scene.add(cloud);
      obj.streams.push({ index: i, cloud: cloud, data: s, dust: dust });
    });
    scene.add(root);
    return obj;
  }

  // Vertex positions of a group at the given animation states: every
  // component naming the group, in the order they were added, each moving
  // the points by its own transform and then by its ancestors', each at the
  // progress of its own animation.
  function progress(c, states) {
    var s = states && c.anim < states.length ? states[c.anim] : 0;
    var span = c.s1 - c.s0;
    if (span === 0) return s >= c.s1 ? 1 : 0;
    return clamp((s - c.s0) / span, 0, 1);
  }
  function applyChain(c, comps, states, p) {
    for (var depth = 0; c && depth < 256; ++depth) {
      var f = progress(c, states);
      if (f !== 0) {
        if (c.type === 1) {
          var n = len(c.axis);
          if (n > 0) {
            var ax = [c.axis[0] / n, c.axis[1] / n, c.axis[2] / n];
            var r = rotate(sub(p, c.ref), ax, f * c.angle);
            p = [r[0] + c.ref[0], r[1] + c.ref[1], r[2] + c.ref[2]];
          }
        } else if (c.type === 2) {
          p = [p[0] + c.shift[0] * f, p[1] + c.shift[1] * f, p[2] + c.shift[2] * f];
        }
      }
      c = c.parent >= 0 ? comps[c.parent] : null;
    }
    return p;
  }
  function fillGeometry(rec, states, comps) {
    var attr = rec.mesh.geometry.attributes.position, out = attr.array, v = rec.rest;
    var moved = [];
    for (var i = 0; i < v.length; i += 3) {
      var p = [v[i], v[i + 1], v[i + 2]];
      for (var k = 0; k < rec.comps.length; ++k) p = applyChain(rec.comps[k], comps, states, p);
      moved.push(p);
    }
    // Kept for the page's state: where the group is as drawn, in the
    // vessel's own axes, for a test to hold against the host's.
    var c = [0, 0, 0];
    moved.forEach(function (q) { c[0] += q[0]; c[1] += q[1]; c[2] += q[2]; });
    rec.centroid = moved.length ? c.map(function (x) { return x / moved.length; }) : null;
    for (var f = 0; f < rec.faces.length; ++f) {
      var q = moved[rec.faces[f]];
      out[3 * f] = q[0]; out[3 * f + 1] = q[1]; out[3 * f + 2] = -q[2];
    }
    attr.needsUpdate = true;
    rec.mesh.geometry.computeVertexNormals();
    rec.mesh.geometry.computeBoundingSphere();
  }

  var vessels = D.vessels.map(function (vs) {
    vs.ended = vs.frames.t.length && vs.frames.t[vs.frames.t.length - 1] < T1 - 1e-6;
    return buildVessel(vs);
  });
  var focus = vessels.filter(function (v) { return v.data.focus; })[0] || vessels[0];

  // The focus vessel's drawn track.
  var trackLocal = [];
  if (focus) {
    var fp = focus.data.frames.p;
    for (var i = 0; i < fp.length; i += 3) trackLocal.push(localOf([fp[i], fp[i + 1], fp[i + 2]]));
  }
  var trackLine = new THREE.Line(new THREE.BufferGeometry().setFromPoints(trackLocal.map(threeOf)),
                                 new THREE.LineBasicMaterial({ color: 0x50d0ff }));
  trackLine.frustumCulled = false;
  scene.add(trackLine);

  // Markers of the descent view, sized to the camera distance each frame.
  var markers = new THREE.Group();
  scene.add(markers);
  var targetMark = null;
  if (D.target) {
    targetMark = new THREE.Group();
    var ring = new THREE.Mesh(new THREE.RingBufferGeometry(0.8, 1, 48), new THREE.MeshBasicMaterial({ color: 0xff3030, side: THREE.DoubleSide }));
    ring.rotation.x = -Math.PI / 2;
    targetMark.add(ring);
    var pole = new THREE.Mesh(new THREE.CylinderBufferGeometry(0.04, 0.04, 3, 8), new THREE.MeshBasicMaterial({ color: 0xff3030 }));
    pole.position.y = 1.5;
    targetMark.add(pole);
    placeOnSurface(targetMark, [0, 0, 0], elevation + 0.05);
    markers.add(targetMark);
  }
  var capsuleMark = new THREE.Mesh(new THREE.SphereBufferGeometry(1, 16, 12), new THREE.MeshBasicMaterial({ color: 0xffff60 }));
  markers.add(capsuleMark);
  // Where the capsule came down: the flown vessel's place at touchdown,
  // on the ground below it, a green cross in a ring.
  var touchdownLocal = null, touchdownMark = null;
  if (D.touchdown && focus) {
    var tp = poseAt(focus.data, D.touchdown.t);
    if (tp) {
      touchdownLocal = localOf(tp.pos);
      touchdownMark = new THREE.Group();
      var green = new THREE.MeshBasicMaterial({ color: 0x30e030, side: THREE.DoubleSide });
      var tr = new THREE.Mesh(new THREE.RingBufferGeometry(0.5, 0.62, 48), green);
      tr.rotation.x = -Math.PI / 2;
      touchdownMark.add(tr);
      [0, Math.PI / 2].forEach(function (a) {
        var bar = new THREE.Mesh(new THREE.PlaneBufferGeometry(1.0, 0.1), green);
        bar.rotation.x = -Math.PI / 2;
        bar.rotation.z = a;
        touchdownMark.add(bar);
      });
      placeOnSurface(touchdownMark, touchdownLocal, elevation + 0.08);
      markers.add(touchdownMark);
    }
  }
  // Seen through the capsule standing on them.
  [targetMark, touchdownMark].forEach(function (g) {
    if (g) g.traverse(function (m) { if (m.material) { m.material.depthTest = false; m.renderOrder = 10; } });
  });

  // ---------------- cameras and mouse ----------------
  var views = {
    follow: { az: 0.6, el: 0.35, dist: 24, min: 3, max: 2e5 },
    descent: { az: -0.9, el: 0.55, dist: 1, min: 50, max: 8e6 },
    // Straight down on the target and the touchdown point, both in sight.
    landing: { az: -Math.PI / 2, el: 1.5, dist: 60, min: 5, max: 5e5, centre: [0, 0, 0] }
  };
  (function fitLanding() {
    var a = D.target ? [0, 0, 0] : touchdownLocal, b = touchdownLocal || a;
    if (!a) return;
    var apart = Math.hypot(a[0] - b[0], a[2] - b[2]);
    views.landing.centre = [(a[0] + b[0]) / 2, 0, (a[2] + b[2]) / 2];
    // The 45-degree view shows 0.83 of the distance across its height.
    views.landing.dist = Math.max(30, 2.2 * apart);
  })();
  (function fitDescent() {
    var ext = 1000;
    trackLocal.forEach(function (p) { ext = Math.max(ext, Math.hypot(p[0], p[2]), p[1]); });
    views.descent.dist = ext * 1.8;
    views.descent.centre = [0, 0, 0];
    if (trackLocal.length) {
      var a = trackLocal[0], b = trackLocal[trackLocal.length - 1];
      views.descent.centre = [(a[0] + b[0]) / 2, 0, (a[2] + b[2]) / 2];
    }
  })();
  var current = 'follow';
  var drag = null;
  renderer.domElement.addEventListener('mousedown', function (e) { drag = { x: e.clientX, y: e.clientY }; });
  window.addEventListener('mouseup', function () { drag = null; });
  window.addEventListener('mousemove', function (e) {
    if (!drag) return;
    var v = views[current];
    v.az -= (e.clientX - drag.x) * 0.006;
    v.el = clamp(v.el + (e.clientY - drag.y) * 0.006, -1.5, 1.5);
    drag = { x: e.clientX, y: e.clientY };
    render();
  });
  renderer.domElement.addEventListener('wheel', function (e) {
    e.preventDefault();
    var v = views[current];
    v.dist = clamp(v.dist * Math.exp(e.deltaY * 0.001), v.min, v.max);
    render();
  }, { passive: false });

  // ---------------- posing ----------------
  var now = T0;
  var posed = {};
  function poseVessels(t) {
    posed = {};
    vessels.forEach(function (o) {
      var vs = o.data, pose = poseAt(vs, t);
      o.root.visible = !!pose;
      o.streams.forEach(function (s) { s.cloud.visible = false; });
      if (!pose) return;
      var k = pose.k, fr = vs.frames;
      var local = localOf(pose.pos);
      var M = mmul(H, qmat(pose.quat));  // vessel -> local horizon, host components
      var m = new THREE.Matrix4();
      // S M S, then the translation.
      m.set(M[0][0], M[0][1], -M[0][2], local[0],
            M[1][0], M[1][1], -M[1][2], local[1],
            -M[2][0], -M[2][1], M[2][2], -local[2],
            0, 0, 0, 1);
      o.root.matrix.copy(m);
      o.root.matrixWorldNeedsUpdate = true;
      posed[vs.name] = { local: local, pos: pose.pos, M: M };
      // Animation states, interpolated.
      var a = (sparseAt(fr.anim, k) || []).slice();
      var an = pose.f > 0 ? sparseAt(fr.anim, k + 1) : null;
      if (an) for (var i = 0; i < a.length; ++i) a[i] = lerp(a[i], an[i], pose.f);
      var key = a.join(',');
      if (key !== o.lastAnim) {
        o.animGroups.forEach(function (rec) { fillGeometry(rec, a, vs.components); });
        o.lastAnim = key;
      }
      // Mesh visibility: shown from outside when the mode has the
      // external bit; deleted and empty slots show nothing.
      var vis = sparseAt(fr.vis, k) || [];
      o.slots.forEach(function (s, si) { s.group.visible = vis[si] !== undefined && vis[si] >= 0 && (vis[si] & 1) === 1; });
      // Texture content (charring) as the image's mean colour on the
      // materials that show texture 1; glow as the emissive colour.
      var tex = sparseAt(fr.tex, k) || [];
      var glow = sparseAt(fr.glow, k) || [];
      Object.keys(o.mats).forEach(function (key2) {
        var mat = o.mats[key2], u = mat.userData, c = u.kd.slice();
        if (u.tex > 0) {
          var name = u.tex === 1 && tex[u.slot] ? tex[u.slot] : u.file.textures[u.tex - 1];
          var tc = textureColour[name];
          if (tc) c = [c[0] * tc[0], c[1] * tc[1], c[2] * tc[2]];
        }
        mat.color.setRGB(c[0], c[1], c[2]);
        mat.emissive.setRGB(u.ke[0], u.ke[1], u.ke[2]);
      });
      glow.forEach(function (g) {
        Object.keys(o.mats).forEach(function (key3) {
          var mat = o.mats[key3];
          if (mat.userData.slot === g[0] && key3 === g[0] + ':' + g[1]) mat.emissive.setRGB(g[2], g[3], g[4]);
        });
      });
      // Flames at their thrusters' levels.
      var th = sparseAt(fr.th, k) || [];
      o.flames.forEach(function (fl) {
        var level = fl.data.th >= 0 ? (th[fl.data.th] || 0) : 0;
        fl.mesh.visible = level > 0.005 && o.root.visible;
        var l = fl.data.l * level, w = fl.data.w * (0.6 + 0.4 * level);
        fl.mesh.scale.set(w, Math.max(l, 0.01), w);
      });
      // Particle streams: the touchdown dust spreads over the ground below
      // the vessel while its stream is lit; the entry glow hangs round the
      // heat shield at its level.
      var st = sparseAt(fr.st, k) || [];
      o.streams.forEach(function (s) {
        var level = st[s.index] || 0, fade = 1, j = sparseIndex(fr.st, k);
        if (level <= 0) {
          // The particles already out live on for their lifetime once the
          // stream goes out (the dust the engines raised is still settling
          // at touchdown, when they cut): the cloud stays, thinning away.
          var lit = j;
          while (lit >= 0 && (fr.st[lit][1][s.index] || 0) <= 0) --lit;
          if (lit < 0 || lit + 1 >= fr.st.length) return;
          var out = fr.t[fr.st[lit + 1][0]], life = s.data.life || 0;
          if (!(life > 0) || t - out >= life) return;
          level = fr.st[lit][1][s.index];
          fade = 1 - (t - out) / life;
          j = lit;
        }
        var start = null;
        // The burst began after the last change that left it unlit.
        for (; j >= 0 && (fr.st[j][1][s.index] || 0) > 0; --j) start = fr.t[fr.st[j][0]];
        var age = Math.max(0, t - (start === null ? t : start));
        var at = mv(M, s.data.pos);
        var p = [local[0] + at[0], local[1] + at[1], local[2] + at[2]];
        if (s.dust) {
          var below = sub(p, centreLocal), n = len(below);
          var up = [below[0] / n, below[1] / n, below[2] / n];
          var alt = n - R - elevation;
          var foot = [p[0] - up[0] * alt, p[1] - up[1] * alt, p[2] - up[2] * alt];
          s.cloud.position.copy(threeOf(foot));
          s.cloud.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), threeOf(up).normalize());
          var r = 2.5 + 9 * Math.min(age, 2);
          s.cloud.scale.set(r, 1 + 2 * Math.min(age, 2), r);
          s.cloud.material.opacity = 0.8 * Math.sqrt(level) * fade;
        } else {
          var d = mv(M, s.data.dir);
          s.cloud.position.copy(threeOf([p[0] + d[0] * 1.5, p[1] + d[1] * 1.5, p[2] + d[2] * 1.5]));
          var size = (s.data.size || 3) * (0.6 + level);
          s.cloud.scale.set(size, size, size);
          s.cloud.material.opacity = clamp(level, 0, 1) * 0.7 * fade;
        }
        s.cloud.visible = level * fade > 0.01;
      });
    });
  }

  function drawnPosition(o) {
    // Back from the drawn object to planet-fixed coordinates, so a test can
    // see where the capsule is drawn, not only where the record says.
    var e = o.root.matrix.elements;
    var local = [e[12], e[13], -e[14]];
    var pf = [0, 0, 0];
    for (var c = 0; c < 3; ++c) pf[c] = REF.origin[c] + H[0][c] * local[0] + H[1][c] * local[1] + H[2][c] * local[2];
    return pf;
  }

  function onScreen(o) {
    var v = new THREE.Vector3().setFromMatrixPosition(o.root.matrix).project(camera);
    return o.root.visible && Math.abs(v.x) < 1 && Math.abs(v.y) < 1 && v.z < 1;
  }

  // ---------------- rendering ----------------
  function skyColour(alt) {
    var f = clamp(alt / 60e3, 0, 1);
    return new THREE.Color(lerp(0.78, 0.02, f), lerp(0.62, 0.02, f), lerp(0.48, 0.05, f));
  }
  function resize() {
    var w = view.clientWidth || 800, h = view.clientHeight || 500;
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
  }
  function render() {
    resize();
    poseVessels(now);
    var fpos = focus && posed[focus.data.name];
    var alt = figureAt('alt', now);
    scene.background = skyColour(current === 'descent' ? 60e3 : alt);
    var v = views[current], target, upv;
    if (current === 'follow' && fpos) {
      target = fpos.local;
    } else {
      target = v.centre;
    }
    // Orbit about the target in the local horizon frame of the point below it.
    var below = sub(target, centreLocal), bn = len(below);
    upv = [below[0] / bn, below[1] / bn, below[2] / bn];
    var east = cross([0, 0, 1], upv);  // any horizontal direction will do as a reference
    if (len(east) < 1e-6) east = [1, 0, 0];
    east = east.map(function (x) { return x / len(east); });
    var north = cross(upv, east);
    var dir = [0, 1, 2].map(function (c) {
      return Math.cos(v.el) * (Math.cos(v.az) * east[c] + Math.sin(v.az) * north[c]) + Math.sin(v.el) * upv[c];
    });
    var eye = [0, 1, 2].map(function (c) { return target[c] + dir[c] * v.dist; });
    // Keep the eye above the ground near the surface.
    var eb = sub(eye, centreLocal), en = len(eb), floor = R + elevation + 1.5;
    if (en < floor) eye = [0, 1, 2].map(function (c) { return centreLocal[c] + eb[c] / en * floor; });
    camera.position.copy(threeOf(eye));
    camera.up.copy(threeOf(upv));
    camera.near = Math.max(0.05, v.dist / 2000);
    camera.lookAt(threeOf(target));
    camera.updateProjectionMatrix();
    placeOnSurface(nearGround, target, elevation);
    nearGround.visible = current !== 'descent';
    farGround.visible = current === 'descent';
    markers.visible = current !== 'follow';
    trackLine.visible = true;
    if (fpos) {
      capsuleMark.position.copy(threeOf(fpos.local));
      var sz = v.dist / 150;
      capsuleMark.scale.set(sz, sz, sz);
      capsuleMark.visible = current === 'descent';
    }
    var ms = current === 'landing' ? v.dist / 25 : Math.max(1, v.dist / 80);
    if (targetMark) targetMark.scale.set(ms, ms, ms);
    if (touchdownMark) touchdownMark.scale.set(ms, ms, ms);
    updateScaleBar(v);
    renderer.render(scene, camera);
    updatePanels();
  }

  // The landing view's scale bar: a round length about a fifth of the
  // picture's width, at the ground below the camera.
  var scaleBar = $('scalebar');
  function updateScaleBar(v) {
    if (current !== 'landing') { scaleBar.style.display = 'none'; return; }
    var perPx = 2 * v.dist * Math.tan(camera.fov * Math.PI / 360) / Math.max(1, view.clientHeight);
    var want = perPx * view.clientWidth / 5, p = Math.pow(10, Math.floor(Math.log10(want)));
    var m = [1, 2, 5, 10].map(function (k) { return k * p; }).filter(function (x) { return x <= want; }).pop() || p;
    scaleBar.style.display = 'block';
    scaleBar.firstChild.style.width = Math.round(m / perPx) + 'px';
    scaleBar.lastChild.textContent = (m >= 1000 ? (m / 1000) + ' km' : m >= 1 ? m + ' m' : (m * 100).toFixed(0) + ' cm') +
      (D.target ? '   red ring: target ' + D.target.name : '') + (touchdownMark ? '   green cross: touchdown' : '');
  }

  // ---------------- panels ----------------
  var slider = $('slider');
  slider.min = T0;
  slider.max = T1;
  slider.value = T0;
  function fmtTime(t) { return t.toFixed(1) + ' s'; }
  function phaseAt(t) {
    // The flight stops at first contact, a step before the host counts the
    // vessel as landed, so the recorded phase there still reads as flight.
    if (D.touchdown && t >= D.touchdown.t - 1e-9) return 'touchdown';
    var k = frameAt(F.t, t);
    return F.phases[F.phase[Math.max(k, 0)]] || '';
  }
  var figureRows = [
    ['Altitude', function (t) { return fmt(figureAt('alt', t) / 1000, 3, ' km'); }],
    ['Airspeed', function (t) { return fmt(figureAt('airspeed', t), 1, ' m/s'); }],
    ['Vertical speed', function (t) { return fmt(figureAt('vspeed', t), 1, ' m/s'); }],
    ['Mach', function (t) { return fmt(figureAt('mach', t), 2); }],
    ['Deceleration', function (t) { return fmt(figureAt('decel', t), 2, ' g'); }],
    ['Dynamic pressure', function (t) { return fmt(figureAt('q', t), 0, ' Pa'); }],
    ['Bank', function (t) { return fmt(figureAt('bank', t), 1, '\u00b0'); }],
    ['Propellant', function (t) { return fmt(figureAt('prop', t), 1, ' kg'); }],
    ['Bank commanded', function (t) { return F.bank_cmd ? fmt(figureAt('bank_cmd', t), 1, '\u00b0') : 'no telemetry'; }],
    ['Guidance', function (t) {
      if (!F.mode) return 'no telemetry';
      var k = Math.max(0, frameAt(F.t, t));
      return (F.auto[k] ? 'auto, ' : 'manual, ') + (F.mode[k] === 1 ? 'precision' : 'classic') + ', ' + F.reversals[k] + ' reversals';
    }],
    ['Miss', missAt],
    ['Range to go', function (t) { return D.target ? (rangeAt(t) / 1000).toFixed(2) + ' km' : 'no target'; }],
    ['Phase', phaseAt]
  ];
  // From touchdown on, the miss as flown; before it, the guidance's
  // prediction as the HUD shown beside the panel has it (the same sample),
  // else as of the last kept frame: a prediction is not interpolated.
  function missAt(t) {
    if (D.touchdown && t >= D.touchdown.t - 1e-9) return D.target ? metres(D.target.miss_m) + ' at touchdown' : NONE;
    var h = hudAt(t);
    if (h && h.miss !== undefined) return h.miss === null ? NONE : metres(h.miss) + ' predicted';
    if (!F.miss) return NONE;
    var k = Math.max(0, frameAt(F.t, t));
    return F.mode[k] === 1 && F.miss[k] !== null ? metres(F.miss[k]) + ' predicted' : NONE;
  }
  // Distance over the mean surface from below the flown vessel to the target.
  function rangeAt(t) {
    var p = focus && poseAt(focus.data, t);
    if (!p) return 0;
    var a = p.pos, b = REF.origin, c = dot(a, b) / (len(a) * len(b));
    return R * Math.acos(clamp(c, -1, 1));
  }
  function figuresText(t) {
    return figureRows.map(function (r) { return r[0] + ': ' + r[1](t); }).join('\n');
  }
  var figs = $('figures');
  figureRows.forEach(function (r) {
    var b = document.createElement('b'); b.textContent = r[0];
    var s = document.createElement('span'); r.cell = s;
    figs.appendChild(b); figs.appendChild(s);
  });
  var notes = $('notes');
  D.notes.forEach(function (n) { var p = document.createElement('p'); p.textContent = n; notes.appendChild(p); });
  var list = $('events'), marks = $('marks');
  D.events.forEach(function (ev) {
    var li = document.createElement('li');
    li.className = 'k-' + ev.kind;
    var ts = document.createElement('span'); ts.className = 't'; ts.textContent = fmtTime(ev.t);
    li.appendChild(ts);
    li.appendChild(document.createTextNode(ev.text));
    li.addEventListener('click', function () { seek(ev.t); });
    list.appendChild(li);
    ev.li = li;
    if (ev.kind !== 'crew' && ev.kind !== 'info' && ev.kind !== 'part') {
      var m = document.createElement('i');
      m.className = 'k-' + ev.kind;
      m.style.left = (100 * (ev.t - T0) / Math.max(1e-9, T1 - T0)) + '%';
      m.title = fmtTime(ev.t) + ' ' + ev.text;
      m.addEventListener('click', function () { seek(ev.t); });
      marks.appendChild(m);
    }
  });
  var hudBox = $('hud'), hudOn = true;
  function hudAt(t) {
    var best = null;
    for (var i = 0; i < D.hud.length && D.hud[i].t <= t + 1e-9; ++i) best = D.hud[i];
    return best;
  }
  var lastHud = null;
  function updatePanels() {
    $('clock').textContent = fmtTime(now);
    figureRows.forEach(function (r) { r.cell.textContent = r[1](now); });
    D.events.forEach(function (ev) { ev.li.className = 'k-' + ev.kind + (ev.t <= now + 1e-9 ? ' past' : ' future'); });
    var h = hudOn && current === 'follow' ? hudAt(now) : null;
    if (h !== lastHud) {
      lastHud = h;
      while (hudBox.firstChild) hudBox.removeChild(hudBox.firstChild);
      if (h) {
        var sx = view.clientWidth / D.hud_size[0], sy = view.clientHeight / D.hud_size[1];
        h.lines.forEach(function (li) {
          var l = D.hud_lines[li];
          var s = document.createElement('span');
          s.textContent = l[3];
          s.style.left = Math.round(l[0] * sx) + 'px';
          s.style.top = Math.round(l[1] * sy) + 'px';
          var c = l[2];  // 0x00BBGGRR
          s.style.color = 'rgb(' + (c & 255) + ',' + ((c >> 8) & 255) + ',' + ((c >> 16) & 255) + ')';
          hudBox.appendChild(s);
        });
      }
    }
    publish({});
  }

  // ---------------- time line ----------------
  var playing = false, speed = 1, lastWall = null;
  function seek(t) {
    now = clamp(t, T0, T1);
    slider.value = now;
    render();
  }
  slider.addEventListener('input', function () { now = clamp(parseFloat(slider.value), T0, T1); render(); });
  function tick(ts) {
    if (!playing) return;
    if (lastWall !== null) {
      now = Math.min(T1, now + (ts - lastWall) / 1000 * speed);
      slider.value = now;
      render();
      if (now >= T1) { setPlaying(false); return; }
    }
    lastWall = ts;
    requestAnimationFrame(tick);
  }
  function setPlaying(on) {
    playing = on;
    $('play').textContent = on ? 'Pause' : 'Play';
    lastWall = null;
    if (on) {
      if (now >= T1) now = T0;
      requestAnimationFrame(tick);
    }
  }
  $('play').addEventListener('click', function () { setPlaying(!playing); });
  document.addEventListener('keydown', function (e) { if (e.code === 'Space') { e.preventDefault(); setPlaying(!playing); } });
  Array.prototype.forEach.call(document.querySelectorAll('.speed'), function (b) {
    b.addEventListener('click', function () {
      speed = parseFloat(b.dataset.speed);
      Array.prototype.forEach.call(document.querySelectorAll('.speed'), function (x) { x.classList.toggle('on', x === b); });
    });
  });
  function setView(name) {
    current = name;
    $('v-follow').classList.toggle('on', name === 'follow');
    $('v-descent').classList.toggle('on', name === 'descent');
    $('v-landing').classList.toggle('on', name === 'landing');
    lastHud = undefined;
    render();
  }
  $('v-follow').addEventListener('click', function () { setView('follow'); });
  $('v-descent').addEventListener('click', function () { setView('descent'); });
  $('v-landing').addEventListener('click', function () { setView('landing'); });
  $('v-hud').addEventListener('click', function () {
    hudOn = !hudOn;
    $('v-hud').classList.toggle('on', hudOn);
    lastHud = undefined;
    updatePanels();
  });
  var tip = $('tip');
  $('track').addEventListener('mousemove', function (e) {
    var r = slider.getBoundingClientRect(), f = clamp((e.clientX - r.left) / r.width, 0, 1), t = T0 + f * (T1 - T0);
    tip.textContent = fmtTime(t) + '\n' + figuresText(t);
    tip.style.display = 'block';
    tip.style.left = Math.min(e.clientX - r.left, r.width - 200) + 'px';
  });
  $('track').addEventListener('mouseleave', function () { tip.style.display = 'none'; });
  window.addEventListener('resize', function () { lastHud = undefined; render(); });

  // ---------------- what the page exposes ----------------
  var ready = false;
  function state() {
    var s = { ready: ready, time: now, view: current, errors: errors.slice(), vessels: {} };
    vessels.forEach(function (o) {
      var p = posed[o.data.name];
      var shown = 0;
      o.slots.forEach(function (sl) { if (sl.group.visible) shown++; });
      s.vessels[o.data.name] = {
        drawn: !!p && o.root.visible, focus: !!o.data.focus, recorded: p ? p.pos : null,
        position: p ? drawnPosition(o) : null, slots_shown: shown, on_screen: p ? onScreen(o) : false,
        flames: o.flames.filter(function (f) { return f.mesh.visible; }).length,
        clouds: o.streams.filter(function (c) { return c.cloud.visible; }).map(function (c) { return c.dust ? 'dust' : 'glow'; }),
        groups: {}
      };
      // Animated groups' centres as drawn (vessel axes, mesh offset added).
      o.animGroups.forEach(function (rec) {
        if (!rec.centroid) return;
        var off = o.data.slots[rec.slot].offset;
        s.vessels[o.data.name].groups[rec.slot + ':' + rec.group] =
          [rec.centroid[0] + off[0], rec.centroid[1] + off[1], rec.centroid[2] + off[2]];
      });
    });
    s.figures = figuresText(now);
    s.hud = Array.prototype.map.call(hudBox.childNodes, function (n) { return n.textContent; });
    s.scale_bar = scaleBar.style.display === 'none' ? '' : scaleBar.lastChild.textContent;
    var seen = function (obj) {
      if (!obj || !markers.visible) return false;
      var p = new THREE.Vector3().setFromMatrixPosition(obj.matrixWorld).project(camera);
      return Math.abs(p.x) < 1 && Math.abs(p.y) < 1 && p.z < 1;
    };
    s.marks = { target: seen(targetMark), touchdown: seen(touchdownMark) };
    return s;
  }
  function publish(extra) {
    var s = state();
    for (var k in extra) s[k] = extra[k];
    // '<', '>' and '&' never reach the serialised document as they are.
    $('replay-state').textContent = JSON.stringify(s).replace(/[<>&]/g, function (c) {
      return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
    });
  }
  // Pixel statistics of the canvas as drawn: share of pixels that differ
  // from the sky, and the dominant colours (4 bits a channel).
  function canvasStats() {
    var gl = renderer.getContext(), w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
    var px = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
    var bg = scene.background, br = Math.round(bg.r * 255), bgg = Math.round(bg.g * 255), bb = Math.round(bg.b * 255);
    var bins = {}, other = 0, n = w * h, neutral = 0, centre = 0, ground = 0;
    for (var i = 0; i < px.length; i += 4) {
      var r = px[i], g = px[i + 1], b = px[i + 2];
      var off = Math.abs(r - br) + Math.abs(g - bgg) + Math.abs(b - bb);
      if (off > 24) other++;
      // Ochre ground; grey, white or black vehicle (low saturation, not sky)
      // in the middle fifth of the picture, where the followed vessel is.
      if (r > g && g > b && r - b > 50) ground++;
      var x = (i / 4) % w, y = Math.floor(i / 4 / w);
      if (Math.abs(x - w / 2) < w / 10 && Math.abs(y - h / 2) < h / 10) {
        centre++;
        if (Math.max(r, g, b) - Math.min(r, g, b) < 40 && off > 40) neutral++;
      }
      var key = ((px[i] >> 4) << 8) | ((px[i + 1] >> 4) << 4) | (px[i + 2] >> 4);
      bins[key] = (bins[key] || 0) + 1;
    }
    var top = Object.keys(bins).map(function (k) { return [parseInt(k, 10), bins[k]]; })
      .sort(function (a, b) { return b[1] - a[1]; }).slice(0, 8)
      .map(function (e) { return { rgb: [((e[0] >> 8) & 15) * 17, ((e[0] >> 4) & 15) * 17, (e[0] & 15) * 17], share: e[1] / n }; });
    return { width: w, height: h, drawn_share: other / n, ground_share: ground / n, centre_vehicle_share: neutral / Math.max(1, centre),
             sky: [br, bgg, bb], dominant: top };
  }

  // Hash options: #t=SECONDS&view=descent|landing&az=&el=&dist= seeks and sets the camera on load; #selftest=T1,T2,..
  // runs the page's checks (moments by name or time) and writes them into
  // #replay-check for a test to read.
  function hashOptions() {
    var o = {};
    location.hash.replace(/^#/, '').split('&').forEach(function (kv) {
      var i = kv.indexOf('=');
      if (kv) o[decodeURIComponent(i < 0 ? kv : kv.slice(0, i))] = i < 0 ? '' : decodeURIComponent(kv.slice(i + 1));
    });
    return o;
  }
  function momentTime(name) {
    // "trunk+2": two seconds after the trunk jettison.
    var plus = name.match(/^([a-z]+)\+([0-9.]+)$/);
    if (plus) return momentTime(plus[1]) + parseFloat(plus[2]);
    if (name === 'start') return T0;
    if (name === 'touchdown') return D.touchdown ? D.touchdown.t : T1;
    if (name === 'end') return T1;
    if (name === 'trunk') {
      var e = D.events.filter(function (x) { return x.text.indexOf('trunk jettison') >= 0; })[0];
      return e ? e.t + 0.02 : NaN;
    }
    if (name === 'dust') {
      for (var i = 0; focus && i < focus.data.frames.st.length; ++i) {
        var st = focus.data.frames.st[i][1];
        for (var j = 0; j < focus.data.streams.length; ++j)
          if (focus.data.streams[j].kind === 1 && focus.data.streams[j].light === 1 && st[j] > 0) return focus.data.frames.t[focus.data.frames.st[i][0]] + 0.3;
      }
      return NaN;
    }
    return parseFloat(name);
  }

  try {
    var opts = hashOptions();
    if (opts.view === 'descent' || opts.view === 'landing') current = opts.view;
    ['az', 'el', 'dist'].forEach(function (k) { if (opts[k] !== undefined && isFinite(parseFloat(opts[k]))) views[current][k] = parseFloat(opts[k]); });
    setView(current);
    if (opts.t !== undefined) seek(momentTime(opts.t)); else seek(T0);
    if (opts.selftest !== undefined) {
      var results = [];
      opts.selftest.split(',').forEach(function (m) {
        var t = momentTime(m);
        if (!isFinite(t)) { results.push({ moment: m, error: 'no such moment in this flight' }); return; }
        // As a user would: the slider moves, its input event poses the scene.
        slider.value = t;
        slider.dispatchEvent(new Event('input'));
        var st = state();
        results.push({ moment: m, time: now, view: current, canvas: canvasStats(), vessels: st.vessels, figures: st.figures,
                       hud: st.hud, scale_bar: st.scale_bar, marks: st.marks });
      });
      setView('follow');
      $('replay-check').textContent = JSON.stringify({ results: results, errors: errors }).replace(/[<>&]/g, function (c) {
        return '\\u' + ('000' + c.charCodeAt(0).toString(16)).slice(-4);
      });
    }
    ready = true;
    document.body.setAttribute('data-ready', '1');
    publish({});
  } catch (e) {
    fatal('The replay could not start: ' + (e && e.stack ? e.stack : e));
  }

  window.replay = { data: D, seek: seek, state: state, setView: setView, canvasStats: canvasStats };
})();
