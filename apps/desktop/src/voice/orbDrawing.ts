// The orb's particles and one frame of their motion: energy follows what the voice is doing
// (listening follows the microphone level, speaking pulses, thinking turns faster).
import type { OrbMode } from "./controller";

export const ORB_PARTICLES = 220;

export interface Particle {
  angle: number;
  radius: number;
  speed: number;
  phase: number;
  wobble: number;
  size: number;
}

export function makeParticles(size: number, random: () => number = Math.random): Particle[] {
  const scale = size / 190;
  return Array.from({ length: ORB_PARTICLES }, (_, i) => ({
    angle: (i / ORB_PARTICLES) * 2 * Math.PI + random() * 0.4,
    radius: (18 + random() ** 0.6 * 62) * scale,
    speed: 0.15 + random() * 0.55,
    phase: random() * 2 * Math.PI,
    wobble: 0.5 + random() * 1.4,
    size: (0.8 + random() * 1.6) * scale,
  }));
}

export function targetEnergy(mode: OrbMode, level: number, t: number): number {
  if (mode === "listening") return Math.min(1, 0.22 + level * 6);
  if (mode === "thinking") return 0.16;
  if (mode === "speaking") return 0.3 + 0.2 * (0.5 + 0.5 * Math.sin(2.4 * t));
  return 0.08;
}

/** Draws one frame centred in a square of `size` CSS pixels; returns nothing, keeps no state. */
export function drawOrb(g: CanvasRenderingContext2D, particles: readonly Particle[], size: number, mode: OrbMode, e: number, t: number): void {
  const scale = size / 190;
  const c = size / 2;
  g.clearRect(0, 0, size, size);
  const rotation = mode === "thinking" ? 0.5 : 0.18;
  for (const p of particles) {
    const angle = p.angle + t * p.speed * rotation;
    const w = Math.sin(t * p.wobble * (1 + 2.2 * e) + p.phase);
    const dist = p.radius * (0.72 + 0.42 * e * w) + 6 * e * scale * Math.sin(3 * t + p.phase);
    const r = p.size * (0.8 + 0.7 * e);
    const alpha = Math.min(0.95, Math.max(0.08, 0.25 + 0.6 * e + 0.15 * w));
    g.fillStyle = `rgba(255, ${140 + Math.floor(60 * w)}, ${70 + Math.floor(40 * e)}, ${alpha})`;
    g.beginPath();
    g.arc(c + Math.cos(angle) * dist, c + Math.sin(angle) * dist, r, 0, 2 * Math.PI);
    g.fill();
  }
  const glow = (26 + 26 * e) * scale;
  const gradient = g.createRadialGradient(c, c, 0, c, c, glow);
  gradient.addColorStop(0, `rgba(255, 120, 50, ${0.5 + 0.4 * e})`);
  gradient.addColorStop(1, "rgba(255, 90, 31, 0)");
  g.fillStyle = gradient;
  g.beginPath();
  g.arc(c, c, glow, 0, 2 * Math.PI);
  g.fill();
}
