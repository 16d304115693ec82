// The 3D view: the scene's meshes as wireframes, one frame's particles as points, a camera that
// orbits, pans and zooms, and the four views the viewport pictures show.
import * as THREE from 'three';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';

import { contentBox } from './data.js';

// Colours of the viewport pictures: background, and the dimmed world axes.
const BACKGROUND = 0x16181c;
const AXIS_COLORS = [0x602c2c, 0x2c602c, 0x2c3c6e];  // x, y, z

// Where each view looks from, in the scene's own axes (x right, y up, z away from the viewer
// in the front view), and which way is up on the screen. The perspective view looks from the
// front, right and above, as the perspective picture does.
const VIEWS = {
  front: { from: [0, 0, -1], up: [0, 1, 0] },
  top: { from: [0, 1, 0], up: [0, 0, 1] },
  side: { from: [1, 0, 0], up: [0, 1, 0] },
  perspective: { from: [0.55, 0.45, -1], up: [0, 1, 0] },
};
export const VIEW_NAMES = Object.keys(VIEWS);

const FIELD_OF_VIEW = 40;  // degrees, vertical, of the perspective view
const MARGIN = 0.08;  // share of the window kept free around the content, each side, as the pictures do

// The scene is left-handed and three.js right-handed: the content hangs under a group that
// mirrors z, and directions given in scene axes are mirrored the same way.
const toThree = ([x, y, z]) => new THREE.Vector3(x, y, -z);

export class ParticleView {
  // `container` gets the canvas. Throws when the browser cannot draw WebGL.
  constructor(container, data) {
    this.data = data;
    this.container = container;
    // Colours are the bytes the host holds, shown as they are (no colour-space conversion),
    // and lines are not smoothed: the page looks as the viewport pictures do.
    THREE.ColorManagement.enabled = false;
    this.renderer = new THREE.WebGLRenderer({ antialias: false, preserveDrawingBuffer: true });
    this.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    this.renderer.setClearColor(BACKGROUND, 1);
    container.appendChild(this.renderer.domElement);

    this.scene = new THREE.Scene();
    this.root = new THREE.Group();
    this.root.scale.set(1, 1, -1);
    this.scene.add(this.root);

    // The perspective view looks through a perspective camera; front, top and side, as in the
    // host, through an orthographic one (which orbits on from there).
    this.perspective = new THREE.PerspectiveCamera(FIELD_OF_VIEW, 1, 0.01, 1000);
    this.orthographic = new THREE.OrthographicCamera(-1, 1, 1, -1, 0.01, 1000);
    this.camera = this.perspective;
    this.aspect = 1;
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.enableDamping = false;
    this.controls.zoomToCursor = true;
    this.controls.addEventListener('change', () => this.render());

    const box = contentBox(data) ?? { min: [-1, -1, -1], max: [1, 1, 1] };
    this.box = box;
    this.centre = [0, 1, 2].map((i) => (box.min[i] + box.max[i]) / 2);
    const half = [0, 1, 2].map((i) => (box.max[i] - box.min[i]) / 2);
    this.radius = Math.max(Math.hypot(...half), 1e-3);

    this.addAxes();
    this.meshes = data.meshes.map((m) => this.addMesh(m));
    this.addParticles();

    this.resize();
    // The view fills what the controls leave; they wrap to more rows in a narrow window.
    new ResizeObserver(() => this.resize()).observe(container);
    this.setView('perspective');
  }

  addAxes() {
    const reach = this.radius * 1.2 + Math.max(...this.centre.map(Math.abs));
    for (let axis = 0; axis < 3; ++axis) {
      const a = [0, 0, 0], b = [0, 0, 0];
      a[axis] = -reach, b[axis] = reach;
      const geometry = new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(...a), new THREE.Vector3(...b)]);
      this.root.add(new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: AXIS_COLORS[axis] })));
    }
  }

  addMesh(mesh) {
    const color = new THREE.Color(mesh.color[0] / 255, mesh.color[1] / 255, mesh.color[2] / 255);
    const poses = mesh.poses.map((p) => new THREE.BufferAttribute(p, 3));
    const drawn = [];
    if (mesh.edges.length && poses.length) {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', poses[0]);
      geometry.setIndex(new THREE.BufferAttribute(mesh.edges, 1));
      const lines = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color }));
      lines.frustumCulled = false;
      this.root.add(lines);
      drawn.push(geometry);
    }
    if (mesh.dots.length && poses.length) {
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', poses[0]);
      geometry.setIndex(new THREE.BufferAttribute(mesh.dots, 1));
      const dots = new THREE.Points(geometry, new THREE.PointsMaterial({ color, size: 2, sizeAttenuation: false }));
      dots.frustumCulled = false;
      this.root.add(dots);
      drawn.push(geometry);
    }
    return { mesh, poses, drawn, pose: 0 };
  }

  // Every frame's particles in one buffer: a frame is a draw range of it. Positions stay 16-bit
  // on the graphics card; the points' transform stretches 0..1 over the quantisation box.
  addParticles() {
    const { positions, colors, bounds } = this.data;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3, true));
    geometry.setAttribute('color', new THREE.BufferAttribute(colors, 4, true));
    geometry.setDrawRange(0, 0);
    this.pointsMaterial = new THREE.PointsMaterial({
      size: 3,
      sizeAttenuation: false,
      vertexColors: true,
      transparent: true,
      depthWrite: false,
    });
    this.points = new THREE.Points(geometry, this.pointsMaterial);
    this.points.frustumCulled = false;
    this.points.position.set(...bounds.min);
    // A flat axis is all 0: any scale draws it, and 1 keeps the transform invertible.
    this.points.scale.set(...[0, 1, 2].map((i) => bounds.max[i] - bounds.min[i] || 1));
    this.root.add(this.points);
  }

  // Shows frame `index` of the data's frames (its particles and the meshes' pose then).
  showFrame(index) {
    const f = this.data.frames[index];
    if (f) this.points.geometry.setDrawRange(f.offset, f.count);
    for (const m of this.meshes) {
      const pose = m.mesh.poseOfFrame ? m.mesh.poseOfFrame[index] : 0;
      if (pose === m.pose) continue;
      m.pose = pose;
      for (const g of m.drawn) g.setAttribute('position', m.poses[pose]);
    }
    this.render();
  }

  setPointSize(pixels) {
    this.pointsMaterial.size = pixels * (window.devicePixelRatio || 1);
    this.render();
  }

  // Looks at the content from one of the four views, framing all of it with the margin.
  setView(name) {
    const view = VIEWS[name] ?? VIEWS.perspective;
    const target = toThree(this.centre);
    const from = toThree(view.from).normalize();
    const up = toThree(view.up).normalize();
    const fill = 1 - 2 * MARGIN;
    let distance;
    if (name === 'perspective') {
      this.camera = this.perspective;
      const half = THREE.MathUtils.degToRad(FIELD_OF_VIEW / 2);
      // The content's sphere inside the narrower of the two fields.
      const narrower = Math.min(Math.tan(half), Math.tan(half) * this.aspect) * fill;
      distance = this.radius / Math.sin(Math.atan(narrower));
    } else {
      this.camera = this.orthographic;
      // The content's box seen along the view: its extent across the screen and up it.
      const size = [0, 1, 2].map((i) => this.box.max[i] - this.box.min[i]);
      const across = new THREE.Vector3().crossVectors(up, from);
      const extent = (v) => Math.abs(v.x) * size[0] + Math.abs(v.y) * size[1] + Math.abs(v.z) * size[2];
      const halfUp = Math.max(extent(up), extent(across) / this.aspect, 1e-3) / 2 / fill;
      this.orthoHalfHeight = halfUp;
      this.camera.zoom = 1;
      distance = this.radius * 4;
    }
    // The orbit turns about y, so the camera's up stays y; the top view looks straight down
    // from a hair off the pole, on the side that puts the scene's +z up on the screen.
    this.camera.up.set(0, 1, 0);
    this.camera.position.copy(target).addScaledVector(from, distance);
    if (name === 'top') this.camera.position.addScaledVector(up, -distance * 1e-6);
    this.camera.near = Math.max(distance / 1000, 1e-4);
    this.camera.far = distance * 100;
    this.updateProjection();
    this.controls.object = this.camera;
    this.controls.target.copy(target);
    this.controls.update();
    this.render();
  }

  updateProjection() {
    const o = this.orthographic;
    const h = this.orthoHalfHeight ?? this.radius;
    o.top = h, o.bottom = -h, o.left = -h * this.aspect, o.right = h * this.aspect;
    this.perspective.aspect = this.aspect;
    o.updateProjectionMatrix();
    this.perspective.updateProjectionMatrix();
  }

  resetView() {
    this.setView('perspective');
  }

  // Keyboard orbit (radians), zoom (a factor above 1 comes closer) and pan (pixels).
  orbit(left, up) {
    this.controls.rotateLeft(left);
    this.controls.rotateUp(up);
  }

  zoom(factor) {
    // OrbitControls' dollyOut divides the distance by its factor (and the orthographic zoom
    // likewise), so it is the one that comes closer.
    this.controls.dollyOut(factor);
  }

  pan(dx, dy) {
    this.controls.pan(dx, dy);
    this.controls.update();
  }

  resize() {
    const w = Math.max(1, this.container.clientWidth), h = Math.max(1, this.container.clientHeight);
    this.renderer.setSize(w, h, false);
    this.renderer.domElement.style.width = '100%';
    this.renderer.domElement.style.height = '100%';
    this.aspect = w / h;
    this.updateProjection();
    this.render();
  }

  render() {
    this.renderer.render(this.scene, this.camera);
    this.rendered = (this.rendered ?? 0) + 1;
  }
}
